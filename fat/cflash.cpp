// The GBA Movie Player CompactFlash driver: one ATA command per sector, in
// LBA mode, data moved halfword by halfword (a 32-bit load of the data
// register gives only one halfword in DeSmuME).
#include "cflash.h"

#include <string.h>

enum : uint16_t {
    ATA_DEVICE_LBA = 0xE0,
    ATA_READ_SECTORS = 0x20,
    ATA_WRITE_SECTORS = 0x30,
    ATA_BUSY = 0x80,
    ATA_READY = 0x40,
    ATA_DATA_REQUEST = 0x08,
    ATA_ERROR = 0x01,
};
enum : uint32_t {
    CF_HALFWORDS_PER_SECTOR = BLOCK_SECTOR_SIZE / 2,
    // Status reads before a card is given up: an empty slot never answers.
    CF_POLLS = 1u << 20,
};

#if defined(__arm__)
static uint16_t _consoleRead(uint32_t address) {
    return *(volatile uint16_t*)address;
}
static void _consoleWrite(uint32_t address, uint16_t value) {
    *(volatile uint16_t*)address = value;
}
static const CflashBus CONSOLE_BUS = {_consoleRead, _consoleWrite};
static const CflashBus* bus = &CONSOLE_BUS;
#else
static const CflashBus* bus = nullptr;
#endif

void cflashSetBus(const CflashBus* newBus) {
    bus = newBus;
}

// Waits until the card is not busy and every bit of `want` is set.
static bool _wait(uint16_t want) {
    for (uint32_t i = 0; i < CF_POLLS; i++) {
        uint16_t status = bus->read16(CF_STATUS);
        if (status & ATA_BUSY) continue;
        if (status & ATA_ERROR) return false;
        if ((status & want) == want) return true;
    }
    return false;
}

// The device register goes last: the address is taken when it is written.
static bool _command(uint32_t sector, uint16_t command) {
    if (!_wait(ATA_READY)) return false;
    bus->write16(CF_SECTOR_COUNT, 1);
    bus->write16(CF_LBA_0_7, sector & 0xFF);
    bus->write16(CF_LBA_8_15, (sector >> 8) & 0xFF);
    bus->write16(CF_LBA_16_23, (sector >> 16) & 0xFF);
    bus->write16(CF_DEVICE, (uint16_t)(ATA_DEVICE_LBA | ((sector >> 24) & 0x0F)));
    bus->write16(CF_COMMAND, command);
    return _wait(ATA_DATA_REQUEST);
}

static bool _startup(void) {
    if (!bus) return false;
    uint16_t control = bus->read16(EXMEMCNT);
    bus->write16(EXMEMCNT, (uint16_t)(control & ~EXMEMCNT_SLOT2_ARM7));
    return _wait(ATA_READY);
}

static bool _isInserted(void) {
    return bus && _wait(ATA_READY);
}

static bool _readSectors(uint32_t sector, uint32_t count, void* buffer) {
    uint8_t* out = (uint8_t*)buffer;
    for (uint32_t n = 0; n < count; n++, out += BLOCK_SECTOR_SIZE) {
        if (!_command(sector + n, ATA_READ_SECTORS)) return false;
        for (uint32_t i = 0; i < CF_HALFWORDS_PER_SECTOR; i++) {
            uint16_t half = bus->read16(CF_DATA);
            out[2 * i] = (uint8_t)half;
            out[2 * i + 1] = (uint8_t)(half >> 8);
        }
    }
    return true;
}

static bool _writeSectors(uint32_t sector, uint32_t count, const void* buffer) {
    const uint8_t* in = (const uint8_t*)buffer;
    for (uint32_t n = 0; n < count; n++, in += BLOCK_SECTOR_SIZE) {
        if (!_command(sector + n, ATA_WRITE_SECTORS)) return false;
        for (uint32_t i = 0; i < CF_HALFWORDS_PER_SECTOR; i++)
            bus->write16(CF_DATA, (uint16_t)(in[2 * i] | in[2 * i + 1] << 8));
        if (!_wait(ATA_READY)) return false;
    }
    return true;
}

static bool _clearStatus(void) {
    return true;
}

static bool _shutdown(void) {
    return true;
}

static const DiscInterface CFLASH = {
    discIoType("MPCF"), DISC_FEATURE_CAN_READ | DISC_FEATURE_CAN_WRITE | DISC_FEATURE_SLOT_GBA,
    _startup,           _isInserted,
    _readSectors,       _writeSectors,
    _clearStatus,       _shutdown,
};

const DiscInterface* cflashInterface(void) {
    return &CFLASH;
}
