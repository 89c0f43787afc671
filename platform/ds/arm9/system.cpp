// DS mode, the firmware's user settings, the digests and the memory facts of
// the embedded filesystem's mount.
#include "crc16.h"
#include "hardware.h"
#include "memory_regions.h"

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
    return crc16(crc, data, size);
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

// On the console the addresses are the memory itself.
const volatile void* memoryAt(u32 address) {
    return memoryRegionOf(address) ? (const volatile void*)address : nullptr;
}

u32 memoryRegionRemaining(u32 address) {
    const MemoryRegion* region = memoryRegionOf(address);
    return region ? region->size - (address - region->start) : 0;
}
