// Storage on the DS: "fat:" is the FAT volume on the flashcard, reached
// through the driver a loader patched into the driver area or, without
// one, the GBA-slot CompactFlash driver (which DeSmuME emulates).
#include "cflash.h"
#include "devices.h"
#include "fat_devoptab.h"
#include "start.h"

extern "C" const DldiHeader dldiArea;

static BlockDevice cardDevice;
static FatVolume* cardVolume;
static const devoptab_t* cardDevoptab;

static const DiscInterface* _cardDriver(void) {
    // The header's function table holds the ARM9's 32-bit addresses.
    static_assert(sizeof(void*) == 4, "driver addresses are 32-bit");
    if (dldiPatched(&dldiArea)) return (const DiscInterface*)&dldiArea.ioType;
    return cflashInterface();
}

// Paths without a device go to the device table's default.
static FatVolume* _defaultVolume(void) {
    return dsDeviceAt(dsDefaultSlot()) == cardDevoptab ? cardVolume : nullptr;
}

bool fatInitDefault(void) {
    const DiscInterface* driver = _cardDriver();
    if (!driver->startup() || !driver->isInserted()) return false;
    cardDevice = discBlockDevice(driver);
    int error = 0;
    cardVolume = fatMount(&cardDevice, &error);
    if (!cardVolume) return false;
    cardDevoptab = fatDevice("fat", cardVolume);
    if (!dsMountStorage(cardDevoptab)) return false;
    fatSetDefaultVolume(_defaultVolume);
    dsEnterProgramDirectory(dsProgramPath());
    return true;
}
