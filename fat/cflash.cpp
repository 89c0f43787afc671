// The GBA Movie Player CompactFlash driver: one ATA command per run of up to
// 256 sectors, in LBA mode, data moved halfword by halfword (a 32-bit load
// of the data register gives only one halfword in DeSmuME).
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
    // What one command moves at most: a sector count of 0 means 256.
    CF_SECTORS_PER_COMMAND = 256,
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
static bool _command(uint32_t sector, uint32_t count, uint16_t command) {
    if (!_wait(ATA_READY)) return false;
    bus->write16(CF_SECTOR_COUNT, (uint16_t)(count & 0xFF));
    bus->write16(CF_LBA_0_7, sector & 0xFF);
    bus->write16(CF_LBA_8_15, (sector >> 8) & 0xFF);
    bus->write16(CF_LBA_16_23, (sector >> 16) & 0xFF);
    bus->write16(CF_DEVICE, (uint16_t)(ATA_DEVICE_LBA | ((sector >> 24) & 0x0F)));
    bus->write16(CF_COMMAND, command);
    return true;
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

// One sector through the data register. On the console the register is
// read and written directly, a word of the buffer at a time when it is
// aligned: the loop is most of what a sector costs.
static void _readData(uint8_t* out) {
#if defined(__arm__)
    if (bus == &CONSOLE_BUS && ((uintptr_t)out & 3) == 0) {
        // Eight halfwords make four words, stored together.
        uint32_t loops = CF_HALFWORDS_PER_SECTOR / 8;
        asm volatile(
            "1:\n\t"
            "ldrh r2, [%[data]]\n\t"
            "ldrh r3, [%[data]]\n\t"
            "ldrh r4, [%[data]]\n\t"
            "orr r2, r2, r3, lsl #16\n\t"
            "ldrh r3, [%[data]]\n\t"
            "ldrh r5, [%[data]]\n\t"
            "orr r3, r4, r3, lsl #16\n\t"
            "ldrh r4, [%[data]]\n\t"
            "ldrh r12, [%[data]]\n\t"
            "orr r4, r5, r4, lsl #16\n\t"
            "ldrh r5, [%[data]]\n\t"
            "orr r5, r12, r5, lsl #16\n\t"
            "stmia %[out]!, {r2-r5}\n\t"
            "subs %[loops], %[loops], #1\n\t"
            "bne 1b"
            : [out] "+r"(out), [loops] "+r"(loops)
            : [data] "r"(CF_DATA)
            : "r2", "r3", "r4", "r5", "r12", "cc", "memory");
        return;
    }
#endif
    for (uint32_t i = 0; i < CF_HALFWORDS_PER_SECTOR; i++) {
        uint16_t half = bus->read16(CF_DATA);
        out[2 * i] = (uint8_t)half;
        out[2 * i + 1] = (uint8_t)(half >> 8);
    }
}

static void _writeData(const uint8_t* in) {
#if defined(__arm__)
    if (bus == &CONSOLE_BUS && ((uintptr_t)in & 3) == 0) {
        // Four words loaded together make eight halfwords.
        uint32_t loops = CF_HALFWORDS_PER_SECTOR / 8;
        asm volatile(
            "1:\n\t"
            "ldmia %[in]!, {r2-r5}\n\t"
            "strh r2, [%[data]]\n\t"
            "lsr r2, r2, #16\n\t"
            "strh r2, [%[data]]\n\t"
            "strh r3, [%[data]]\n\t"
            "lsr r3, r3, #16\n\t"
            "strh r3, [%[data]]\n\t"
            "strh r4, [%[data]]\n\t"
            "lsr r4, r4, #16\n\t"
            "strh r4, [%[data]]\n\t"
            "strh r5, [%[data]]\n\t"
            "lsr r5, r5, #16\n\t"
            "strh r5, [%[data]]\n\t"
            "subs %[loops], %[loops], #1\n\t"
            "bne 1b"
            : [in] "+r"(in), [loops] "+r"(loops)
            : [data] "r"(CF_DATA)
            : "r2", "r3", "r4", "r5", "cc", "memory");
        return;
    }
#endif
    for (uint32_t i = 0; i < CF_HALFWORDS_PER_SECTOR; i++)
        bus->write16(CF_DATA, (uint16_t)(in[2 * i] | in[2 * i + 1] << 8));
}

// Each sector of a command waits for the card to ask for its data.
static bool _readSectors(uint32_t sector, uint32_t count, void* buffer) {
    uint8_t* out = (uint8_t*)buffer;
    while (count) {
        uint32_t run = count < CF_SECTORS_PER_COMMAND ? count : CF_SECTORS_PER_COMMAND;
        if (!_command(sector, run, ATA_READ_SECTORS)) return false;
        for (uint32_t n = 0; n < run; n++, out += BLOCK_SECTOR_SIZE) {
            if (!_wait(ATA_DATA_REQUEST)) return false;
            _readData(out);
        }
        sector += run;
        count -= run;
    }
    return true;
}

static bool _writeSectors(uint32_t sector, uint32_t count, const void* buffer) {
    const uint8_t* in = (const uint8_t*)buffer;
    while (count) {
        uint32_t run = count < CF_SECTORS_PER_COMMAND ? count : CF_SECTORS_PER_COMMAND;
        if (!_command(sector, run, ATA_WRITE_SECTORS)) return false;
        for (uint32_t n = 0; n < run; n++, in += BLOCK_SECTOR_SIZE) {
            if (!_wait(ATA_DATA_REQUEST)) return false;
            _writeData(in);
        }
        if (!_wait(ATA_READY)) return false;
        sector += run;
        count -= run;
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
