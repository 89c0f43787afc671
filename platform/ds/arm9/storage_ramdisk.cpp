// Storage of the test image: a read-only "fat:" in RAM whose root holds a
// program image, built into the binary, so that start-up reaches the main
// menu without a card driver.
#include "devices.h"
#include "ramdisk.h"
#include "start.h"

extern "C" {
extern const u8 dsRamDiskImage[];
extern const u32 dsRamDiskImageSize;
}

static const char RAM_DISK_DEVICE[] = "fat";
static const char RAM_DISK_FILE[] = "Brindlewick.nds";

static DsRamFile ramDiskFiles[1];

bool fatInitDefault(void) {
    ramDiskFiles[0] = {RAM_DISK_FILE, dsRamDiskImage, dsRamDiskImageSize};
    if (!dsMountStorage(dsRamDisk(RAM_DISK_DEVICE, ramDiskFiles, 1))) return false;
    dsEnterProgramDirectory(dsProgramPath());
    return true;
}
