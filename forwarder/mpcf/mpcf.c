// The built-in card driver: the GBA Movie Player CompactFlash interface (as
// DeSmuME emulates it), ATA task-file registers on the GBA-slot bus, 16 bits
// wide and 128 KiB apart. Read-only. Built as a DLDI driver, so that it can
// be moved: no .bss, and every address in it is one the mover fixes.
#include <stdbool.h>
#include <stdint.h>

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

    SECTOR_HALFWORDS = 256,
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

static bool _readSector(uint32_t lba, uint8_t* out) {
    if (!_waitNotBusy()) return false;
    REG16(CF_SECTOR_COUNT) = 1;
    REG16(CF_LBA_0_7) = lba & 0xFF;
    REG16(CF_LBA_8_15) = (lba >> 8) & 0xFF;
    REG16(CF_LBA_16_23) = (lba >> 16) & 0xFF;
    REG16(CF_LBA_24_27) = ((lba >> 24) & 0x0F) | ATA_LBA_MODE;
    REG16(CF_COMMAND) = ATA_READ_SECTORS;
    if (!_waitData()) return false;
    // Callers' buffers need not be aligned.
    for (int i = 0; i < SECTOR_HALFWORDS; i++) {
        uint16_t value = REG16(CF_DATA);
        out[2 * i] = (uint8_t)value;
        out[2 * i + 1] = (uint8_t)(value >> 8);
    }
    return true;
}

bool mpcfStartup(void) {
    REG16(EXMEMCNT) &= ~EXMEMCNT_SLOT2_TO_ARM7;
    return _waitNotBusy();
}

bool mpcfIsInserted(void) {
    uint8_t probe[2 * SECTOR_HALFWORDS];
    return _readSector(0, probe);
}

bool mpcfReadSectors(uint32_t sector, uint32_t count, void* buffer) {
    uint8_t* out = buffer;
    for (uint32_t i = 0; i < count; i++, out += 2 * SECTOR_HALFWORDS)
        if (!_readSector(sector + i, out)) return false;
    return true;
}

bool mpcfWriteSectors(uint32_t sector, uint32_t count, const void* buffer) {
    (void)sector;
    (void)count;
    (void)buffer;
    return false;
}

bool mpcfClearStatus(void) {
    return true;
}

bool mpcfShutdown(void) {
    return true;
}
