// The loader. This program runs from high main RAM (see forwarder.ld), so the
// game's binaries may take the low part, the usual place of an ARM9 binary.
#include "boot.h"

#ifndef PATH_FIELD_SIZE
#error "PATH_FIELD_SIZE must be the size of this template's path field"
#endif

#include "dldi.h"
#include "fat_reader.h"
#include "rom_layout.h"

enum {
    HEADER_BYTES = 0x200,  // as much of the header as the loader reads

    MAIN_RAM = 0x02000000,
    MAIN_RAM_END = 0x02400000,
    // Main RAM from here on holds the loader itself, its stack, the ARM7's
    // staging area and the two processors' mailbox.
    LOADER_AREA = 0x023A0000,
    ARM7_STAGING = LOADER_AREA,
    ARM7_RAM = 0x037F8000,  // ARM7 work RAM, which the ARM9 cannot reach
    ARM7_RAM_END = 0x03810000,

    // What the DS's own boot leaves for a game: the first 0x170 bytes of its
    // header, and its header's CRC among the words the firmware fills (and
    // may copy). Those hold the forwarder's until the game's replace them;
    // the card's chip ID beside them stays, the game is on the same card.
    BOOT_HEADER_COPY = 0x027FFE00,
    BOOT_HEADER_COPY_BYTES = 0x170,
    BOOT_HEADER_CRC = 0x027FF808,
    BOOT_HEADER_CRC_COPY = 0x027FFC08,

    // The homebrew argument record: a magic word, the command line's address
    // and length in bytes (its NULs included); the game's start-up code
    // fills argc and argv from them. In 4 MiB of main RAM it lies over the
    // header copy from its byte 0x70 on, as with every homebrew loader.
    ARGUMENTS = 0x02FFFE70,
    ARGUMENTS_MAGIC = 0x5F617267,  // "_arg"
    DEVICE_PREFIX_BYTES = 4,       // "fat:"
    COMMAND_LINE_MAX = DEVICE_PREFIX_BYTES + PATH_FIELD_SIZE,

    // Kept in step with arm7.s.
    MAILBOX = 0x023FBF00,
    MAILBOX_READY = 0x52445937,  // the ARM7 waits for orders
    MAILBOX_GO = 0x474F3739,     // the ARM9 has placed them
    MAILBOX_DONE = 0x444F4E45,   // the ARM7 has its binary and is leaving
    ARM7_POLLS = 1 << 24,
};

typedef struct {
    uint32_t romOffset, entry, address, size;
} Binary;

typedef struct {
    volatile uint32_t state;
    uint32_t source, destination, size, entry;
} Mailbox;

static uint8_t header[HEADER_BYTES] __attribute__((aligned(4)));

static uint16_t _le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t _le32(const uint8_t* p) {
    return _le16(p) | (uint32_t)_le16(p + 2) << 16;
}

static Binary _binary(int field) {
    Binary b = {_le32(header + field), _le32(header + field + 4), _le32(header + field + 8),
                _le32(header + field + 12)};
    return b;
}

// The header's CRC-16 (polynomial 0xA001 reflected, starting at 0xFFFF).
static uint16_t _crc16(const uint8_t* data, uint32_t size) {
    uint32_t crc = 0xFFFF;
    for (uint32_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) crc = crc & 1 ? crc >> 1 ^ 0xA001 : crc >> 1;
    }
    return (uint16_t)crc;
}

static int _within(uint32_t start, uint32_t size, uint32_t low, uint32_t high) {
    return start >= low && start <= high && size <= high - start;
}

// A binary as a DS game's header describes one: bytes of the file, loaded
// into main RAM (or, the ARM7's, into its work RAM), entered inside itself.
static int _isBinary(const Binary* b, uint32_t fileSize, int arm7) {
    if (b->size == 0 || b->romOffset > fileSize || b->size > fileSize - b->romOffset) return 0;
    if (b->entry < b->address || b->entry - b->address >= b->size) return 0;
    return _within(b->address, b->size, MAIN_RAM, MAIN_RAM_END) ||
           (arm7 && _within(b->address, b->size, ARM7_RAM, ARM7_RAM_END));
}

static int _isGame(const Binary* arm9, const Binary* arm7, uint32_t fileSize) {
    return _crc16(header, ROM_HEADER_CRC) == _le16(header + ROM_HEADER_CRC) &&
           _isBinary(arm9, fileSize, 0) && _isBinary(arm7, fileSize, 1);
}

// Whether the binary leaves the loader's own part of main RAM alone.
static int _fits(const Binary* b) {
    return _within(b->address, b->size, MAIN_RAM, LOADER_AREA) ||
           _within(b->address, b->size, ARM7_RAM, ARM7_RAM_END);
}

static int _overlap(uint32_t aStart, uint32_t aSize, uint32_t bStart, uint32_t bSize) {
    return aStart < bStart + bSize && bStart < aStart + aSize;
}

static const uint8_t device[DEVICE_PREFIX_BYTES] = {'f', 'a', 't', ':'};

static uint8_t _lower(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? (uint8_t)(c - 'A' + 'a') : c;
}

// The card path without its device name, for the FAT reader; the command
// line with it, as the game's own file calls take it ("fat:/roms/game.nds").
static const uint8_t* _cardPath(const uint8_t* path) {
    for (int i = 0; i < DEVICE_PREFIX_BYTES; i++)
        if (_lower(path[i]) != device[i]) return path;
    return path + DEVICE_PREFIX_BYTES;
}

static uint32_t _commandLine(const uint8_t* path, uint8_t* out) {
    uint32_t length = 0;
    for (int i = 0; i < DEVICE_PREFIX_BYTES; i++) out[length++] = device[i];
    const uint8_t* cardPath = _cardPath(path);
    for (int i = 0; cardPath[i] && length < COMMAND_LINE_MAX - 1; i++) out[length++] = cardPath[i];
    out[length++] = 0;
    return length;
}

// Sends the ARM7 to its binary, through the staging area when it belongs in
// work RAM.
static BootFailure _handOver(uint32_t arm7Source, const Binary* arm7) {
    volatile Mailbox* mailbox = (volatile Mailbox*)MAILBOX;
    mailbox->source = arm7Source;
    mailbox->destination = arm7->address;
    mailbox->size = arm7->size;
    mailbox->entry = arm7->entry;
    mailbox->state = MAILBOX_GO;
    for (int i = 0; mailbox->state != MAILBOX_DONE; i++)
        if (i == ARM7_POLLS) return BOOT_ARM7_SILENT;
    return BOOT_LOADED;
}

static BootFailure _waitForArm7(void) {
    volatile Mailbox* mailbox = (volatile Mailbox*)MAILBOX;
    for (int i = 0; mailbox->state != MAILBOX_READY; i++)
        if (i == ARM7_POLLS) return BOOT_ARM7_SILENT;
    return BOOT_LOADED;
}

static BootFailure _open(const uint8_t* path, FatFile* file) {
    switch (dldiStart()) {
        case DLDI_STARTED:
            break;
        case DLDI_TOO_LARGE:
            return BOOT_DRIVER_TOO_LARGE;
        case DLDI_SMALLER_THAN_CODE:
            return BOOT_DRIVER_SMALLER_THAN_CODE;
        case DLDI_NO_CODE:
            return BOOT_DRIVER_NO_CODE;
        default:
            return BOOT_NO_CARD;
    }
    if (!fatMount()) return BOOT_NO_VOLUME;
    if (!fatOpen(_cardPath(path), file)) return BOOT_NOT_FOUND;
    if (!fatRead(file, 0, header, HEADER_BYTES)) return BOOT_TOO_SHORT;
    return BOOT_LOADED;
}

static void _write16(uint32_t address, uint16_t value) {
    *(volatile uint16_t*)address = value;
}

static void _write32(uint32_t address, uint32_t value) {
    *(volatile uint32_t*)address = value;
}

static uint16_t _read16(uint32_t address) {
    return *(volatile uint16_t*)address;
}

// What the game finds of its start: its header where the DS's boot copies
// it, its header CRC where the firmware noted the forwarder's, and its
// arguments.
static void _leaveBootState(uint32_t commandLine, uint32_t commandLineLength) {
    const uint16_t forwarderCrc = _read16(BOOT_HEADER_COPY + ROM_HEADER_CRC);
    for (uint32_t i = 0; i < BOOT_HEADER_COPY_BYTES; i += 4)
        _write32(BOOT_HEADER_COPY + i, _le32(header + i));
    static const uint32_t crcs[] = {BOOT_HEADER_CRC, BOOT_HEADER_CRC_COPY};
    for (unsigned i = 0; i < sizeof(crcs) / sizeof(crcs[0]); i++)
        if (_read16(crcs[i]) == forwarderCrc) _write16(crcs[i], _le16(header + ROM_HEADER_CRC));
    _write32(ARGUMENTS, ARGUMENTS_MAGIC);
    _write32(ARGUMENTS + 4, commandLine);
    _write32(ARGUMENTS + 8, commandLineLength);
}

BootFailure bootLoad(const uint8_t* path, uint32_t* arm9Entry) {
    FatFile file;
    BootFailure failure = _open(path, &file);
    if (failure != BOOT_LOADED) return failure;
    Binary arm9 = _binary(ROM_HEADER_ARM9), arm7 = _binary(ROM_HEADER_ARM7);
    if (!_isGame(&arm9, &arm7, file.size)) return BOOT_NOT_A_GAME;
    // The command line follows the ARM9 binary, where homebrew loaders put
    // it: the game's start-up code takes it from there before it clears
    // what follows its binary.
    uint8_t commandLine[COMMAND_LINE_MAX];
    uint32_t commandLineLength = _commandLine(path, commandLine);
    uint32_t commandLineAt = (arm9.address + arm9.size + 3) & ~3u;
    if (!_fits(&arm9) || !_fits(&arm7) ||
        _overlap(arm9.address, arm9.size, arm7.address, arm7.size) ||
        !_within(commandLineAt, commandLineLength, MAIN_RAM, LOADER_AREA) ||
        _overlap(commandLineAt, commandLineLength, arm7.address, arm7.size))
        return BOOT_DOES_NOT_FIT;
    if ((failure = _waitForArm7()) != BOOT_LOADED) return failure;
    // The ARM7's binary goes straight to main RAM, or through the staging
    // area to its work RAM, which only the ARM7 can write.
    uint32_t arm7Source = arm7.address >= ARM7_RAM ? ARM7_STAGING : arm7.address;
    if (!fatRead(&file, arm7.romOffset, (uint8_t*)arm7Source, arm7.size) ||
        !fatRead(&file, arm9.romOffset, (uint8_t*)arm9.address, arm9.size))
        return BOOT_READ_FAILED;
    // A game that reads the card through a driver area gets this one's.
    if (dldiPatch((uint8_t*)arm9.address, arm9.size) == DLDI_PATCH_NO_ROOM)
        return BOOT_DRIVER_NO_ROOM;
    for (uint32_t i = 0; i < commandLineLength; i++)
        ((volatile uint8_t*)commandLineAt)[i] = commandLine[i];
    _leaveBootState(commandLineAt, commandLineLength);
    *arm9Entry = arm9.entry;
    return _handOver(arm7Source, &arm7);
}

void bootStart(uint32_t arm9Entry) {
    ((void (*)(void))arm9Entry)();
    for (;;) {
    }
}

void bootFailureText(BootFailure failure, const char* lines[3]) {
    static const char* const texts[][3] = {
        [BOOT_LOADED] = {"", "", ""},
        [BOOT_NO_CARD] = {"No GBA-slot CompactFlash card", "to read the game from.", ""},
        [BOOT_NO_VOLUME] = {"The card holds no FAT volume.", "", ""},
        [BOOT_NOT_FOUND] = {"The game image is not on the", "card.", ""},
        [BOOT_TOO_SHORT] = {"The game image is too short", "to be a DS game.", ""},
        [BOOT_NOT_A_GAME] = {"The file named above is not a", "DS game image.", ""},
        [BOOT_DOES_NOT_FIT] = {"The game loads where this", "launcher cannot put it.", ""},
        [BOOT_READ_FAILED] = {"Reading the game image failed.", "", ""},
        [BOOT_ARM7_SILENT] = {"The ARM7 did not answer.", "", ""},
        [BOOT_DRIVER_NO_ROOM] = {"The game has too little room", "for the card driver.", ""},
        // The first line names whose driver it is (see below).
        [BOOT_DRIVER_TOO_LARGE] = {"", "unusable: it is larger than",
                                   "the 16 KiB the forwarder has."},
        [BOOT_DRIVER_SMALLER_THAN_CODE] = {"", "unusable: its header says it",
                                           "is smaller than its code."},
        [BOOT_DRIVER_NO_CODE] = {"", "unusable: its header gives it", "no code after the header."},
    };
    for (int i = 0; i < 3; i++) lines[i] = texts[failure][i];
    if (failure == BOOT_DRIVER_TOO_LARGE || failure == BOOT_DRIVER_SMALLER_THAN_CODE ||
        failure == BOOT_DRIVER_NO_CODE)
        lines[0] =
            dldiPatchedIn() ? "The patched-in card driver is" : "The built-in card driver is";
}
