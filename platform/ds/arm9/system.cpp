// DS mode, the firmware's user settings, the digests and the memory facts of
// the embedded filesystem's mount.
#include "crc16.h"
#include "hardware.h"

static const u32 EMULATOR_ID_ADDRESS = 0x04FFFA00;
static const u32 EMULATOR_ID_SIZE = 0x20;
static const u32 SLOT2_ADDRESS = 0x08000000;
static const u32 SLOT2_SIZE = 0x02000000;  // 32 MiB of cartridge ROM space
static const u32 LOADER_HEADER_ADDRESS = 0x02FFE000;
static const u32 LOADER_HEADER_SIZE = 0x1000;
static const u8 LANGUAGE_MASK = 0x07;

// This build runs the DS's own hardware only.
bool isDSiMode(void) {
    return false;
}

static PERSONAL_DATA personal;

// Read afresh each time from the copy the firmware leaves in RAM.
PERSONAL_DATA* personalData(void) {
    personal.language = DS_REG8(FIRMWARE_USER_SETTINGS + USER_SETTINGS_LANGUAGE) & LANGUAGE_MASK;
    return &personal;
}

u16 swiCRC16(u16 crc, const void* data, u32 size) {
    return dsCrc16(crc, data, size);
}

// A DS has no SHA-1 in its firmware: the calls do nothing and leave the
// digest as it was.
void swiSHA1Init(swiSHA1context_t*) {}
void swiSHA1Update(swiSHA1context_t*, const void*, size_t) {}
void swiSHA1Final(void*, swiSHA1context_t*) {}
void swiSHA1Calc(void*, const void*, size_t) {}

// A 16-bit store: the register takes no byte writes.
void sysSetCartOwner(bool arm9) {
    u16 control = DS_REG16(EXMEMCNT);
    DS_REG16(EXMEMCNT) = arm9 ? control & ~EXMEMCNT_SLOT2_ARM7 : control | EXMEMCNT_SLOT2_ARM7;
}

struct MemoryRegion {
    u32 start;
    u32 size;
};

static const MemoryRegion regions[] = {
    {EMULATOR_ID_ADDRESS, EMULATOR_ID_SIZE},
    {SLOT2_ADDRESS, SLOT2_SIZE},
    {LOADER_HEADER_ADDRESS, LOADER_HEADER_SIZE},
};

static const MemoryRegion* _regionOf(u32 address) {
    for (const MemoryRegion& region : regions)
        if (address >= region.start && address - region.start < region.size) return &region;
    return nullptr;
}

// On the console the addresses are the memory itself.
const volatile void* memoryAt(u32 address) {
    return _regionOf(address) ? (const volatile void*)address : nullptr;
}

u32 memoryRegionRemaining(u32 address) {
    const MemoryRegion* region = _regionOf(address);
    return region ? region->size - (address - region->start) : 0;
}
