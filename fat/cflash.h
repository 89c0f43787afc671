// GBA-slot CompactFlash behind the GBA Movie Player's ATA registers (the
// "MPCF" device that DeSmuME emulates): a disc driver built into the image,
// used when no loader patched in a flashcard's own.
#pragma once

#include "dldi.h"

// The registers, all reached by 16-bit accesses.
enum : uint32_t {
    CF_DATA = 0x09000000,
    CF_ERROR = 0x09020000,
    CF_SECTOR_COUNT = 0x09040000,
    CF_LBA_0_7 = 0x09060000,
    CF_LBA_8_15 = 0x09080000,
    CF_LBA_16_23 = 0x090A0000,
    CF_DEVICE = 0x090C0000,  // 0xE0 | LBA bits 24-27
    CF_COMMAND = 0x090E0000,
    CF_STATUS = 0x098C0000,  // the alternate status; the command register's is not polled

    EXMEMCNT = 0x04000204,
    EXMEMCNT_SLOT2_ARM7 = 0x0080,
};

// How the driver reaches the registers. The console's own bus is the
// default on ARM builds; tests put a model of the card there.
struct CflashBus {
    uint16_t (*read16)(uint32_t address);
    void (*write16)(uint32_t address, uint16_t value);
};
void cflashSetBus(const CflashBus* bus);

const DiscInterface* cflashInterface(void);
