// The GBA Movie Player CompactFlash interface: ATA task-file registers on the
// GBA-slot bus, 16 bits wide, 128 KiB apart.
#include "cflash.h"

#define REG16(address) (*(volatile uint16_t*)(address))

enum {
    EXMEMCNT = 0x04000204,
    EXMEMCNT_SLOT2_TO_ARM7 = 1 << 7,

    CF_DATA = 0x09000000,
    CF_SECTOR_COUNT = 0x09040000,
    CF_LBA_0_7 = 0x09060000,
    CF_LBA_8_15 = 0x09080000,
    CF_LBA_16_23 = 0x090A0000,
    CF_LBA_24_27 = 0x090C0000,
    CF_COMMAND = 0x090E0000,
    CF_STATUS = 0x098C0000,

    ATA_LBA_MODE = 0xE0,  // device/head register: LBA addressing, device 0
    ATA_READ_SECTORS = 0x20,
    ATA_STATUS_BUSY = 0x80,
    ATA_STATUS_READY = 0x40,
    ATA_STATUS_SEEK_DONE = 0x10,
    ATA_STATUS_DATA_REQUEST = 0x08,
    ATA_STATUS_ERROR = 0x01,

    // Polls before a card that does not answer is given up; an empty slot
    // reads as open bus and never shows the data request.
    CF_POLLS = 1 << 20,
};

static bool _waitNotBusy(void) {
    for (int i = 0; i < CF_POLLS; i++)
        if (!(REG16(CF_STATUS) & ATA_STATUS_BUSY)) return true;
    return false;
}

static bool _waitData(void) {
    const uint16_t ready = ATA_STATUS_READY | ATA_STATUS_SEEK_DONE | ATA_STATUS_DATA_REQUEST;
    for (int i = 0; i < CF_POLLS; i++) {
        uint16_t status = REG16(CF_STATUS);
        if (status & ATA_STATUS_BUSY) continue;
        if (status & ATA_STATUS_ERROR) return false;
        if ((status & ready) == ready) return true;
    }
    return false;
}

bool cflashStart(void) {
    REG16(EXMEMCNT) &= ~EXMEMCNT_SLOT2_TO_ARM7;
    static uint16_t probe[CFLASH_SECTOR_SIZE / 2];
    return cflashReadSector(0, probe);
}

bool cflashReadSector(uint32_t lba, void* buffer) {
    if (!_waitNotBusy()) return false;
    REG16(CF_SECTOR_COUNT) = 1;
    REG16(CF_LBA_0_7) = lba & 0xFF;
    REG16(CF_LBA_8_15) = (lba >> 8) & 0xFF;
    REG16(CF_LBA_16_23) = (lba >> 16) & 0xFF;
    REG16(CF_LBA_24_27) = ((lba >> 24) & 0x0F) | ATA_LBA_MODE;
    REG16(CF_COMMAND) = ATA_READ_SECTORS;
    if (!_waitData()) return false;
    uint16_t* out = buffer;
    for (int i = 0; i < CFLASH_SECTOR_SIZE / 2; i++) out[i] = REG16(CF_DATA);
    return true;
}
