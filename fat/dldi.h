// Disc drivers in the homebrew DLDI convention: the driver area that a
// loader patches with a flashcard's driver, and the function table every
// driver offers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "blockdev.h"

// A driver's function table. Sectors are 512 bytes; buffers may be unaligned.
struct DiscInterface {
    uint32_t ioType;    // four characters, such as "MPCF"
    uint32_t features;  // DISC_FEATURE_*
    bool (*startup)(void);
    bool (*isInserted)(void);
    bool (*readSectors)(uint32_t sector, uint32_t count, void* buffer);
    bool (*writeSectors)(uint32_t sector, uint32_t count, const void* buffer);
    bool (*clearStatus)(void);
    bool (*shutdown)(void);
};

enum : uint32_t {
    DISC_FEATURE_CAN_READ = 0x01,
    DISC_FEATURE_CAN_WRITE = 0x02,
    DISC_FEATURE_SLOT_GBA = 0x10,
    DISC_FEATURE_SLOT_NDS = 0x20,

    DLDI_MAGIC = 0xBF8DA5ED,
    DLDI_VERSION = 1,
    DLDI_FIX_ALL = 0x01,
    DLDI_FIX_GLUE = 0x02,
    DLDI_FIX_GOT = 0x04,
    DLDI_FIX_BSS = 0x08,
    DLDI_AREA_SIZE_LOG2 = 15,  // the room our image keeps for a driver: 32 KiB
};

static inline constexpr uint32_t discIoType(const char (&name)[5]) {
    return (uint32_t)(uint8_t)name[0] | (uint32_t)(uint8_t)name[1] << 8 |
           (uint32_t)(uint8_t)name[2] << 16 | (uint32_t)(uint8_t)name[3] << 24;
}

// The unpatched area's driver: it answers false to everything.
static const uint32_t DLDI_STUB_IO_TYPE = discIoType("DLDI");

// The driver area as it sits in the image (addresses are the ARM9's 32-bit
// ones), 128 bytes followed by the driver's code.
struct DldiHeader {
    uint32_t magic;
    char signature[8];  // " Chishm\0"
    uint8_t version;
    uint8_t driverSizeLog2;
    uint8_t fixFlags;
    uint8_t allocatedSizeLog2;
    char name[48];
    uint32_t dataStart, dataEnd;
    uint32_t glueStart, glueEnd;
    uint32_t gotStart, gotEnd;
    uint32_t bssStart, bssEnd;
    uint32_t ioType;
    uint32_t features;
    uint32_t startup, isInserted, readSectors, writeSectors, clearStatus, shutdown;
};
static_assert(sizeof(DldiHeader) == 0x80, "DLDI header is 128 bytes");
static_assert(offsetof(DldiHeader, name) == 0x10, "friendly name at 0x10");
static_assert(offsetof(DldiHeader, dataStart) == 0x40, "section addresses at 0x40");
static_assert(offsetof(DldiHeader, ioType) == 0x60, "function table at 0x60");

extern const char DLDI_SIGNATURE[8];

// A driver area in the convention's layout at all (magic, signature, version).
bool dldiValid(const DldiHeader* header);
// True when a loader put a real driver into the area.
bool dldiPatched(const DldiHeader* header);

// A driver as a block device: its sector calls, after startup and
// isInserted have answered true.
BlockDevice discBlockDevice(const DiscInterface* disc);
