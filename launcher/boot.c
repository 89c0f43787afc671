// The loader. This program runs from high main RAM (see launcher.ld), so the
// game's binaries may take the low part, the usual place of an ARM9 binary.
#include "boot.h"

#include "dldi.h"
#include "fat_reader.h"

enum {
    HEADER_BYTES = 0x200,
    HEADER_ARM9 = 0x020,  // ROM offset, entry, RAM address, size
    HEADER_ARM7 = 0x030,

    MAIN_RAM = 0x02000000,
    // Main RAM from here on holds the loader itself, its stack, the ARM7's
    // staging area and the two processors' mailbox.
    LOADER_AREA = 0x023A0000,
    ARM7_STAGING = LOADER_AREA,
    ARM7_RAM = 0x037F8000,  // ARM7 work RAM, which the ARM9 cannot reach
    ARM7_RAM_END = 0x03810000,
    BOOT_HEADER_COPY = 0x027FFE00,  // where a started game finds its own header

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

static uint32_t _le32(const uint8_t* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static Binary _binary(int field) {
    Binary b = {_le32(header + field), _le32(header + field + 4), _le32(header + field + 8),
                _le32(header + field + 12)};
    return b;
}

static int _within(uint32_t start, uint32_t size, uint32_t low, uint32_t high) {
    return start >= low && start <= high && size <= high - start;
}

static int _fits(const Binary* b, uint32_t fileSize, int arm7) {
    if (b->size == 0 || b->romOffset > fileSize || b->size > fileSize - b->romOffset) return 0;
    if (b->entry < b->address || b->entry - b->address >= b->size) return 0;
    return _within(b->address, b->size, MAIN_RAM, LOADER_AREA) ||
           (arm7 && _within(b->address, b->size, ARM7_RAM, ARM7_RAM_END));
}

static int _overlap(const Binary* a, const Binary* b) {
    return a->address < b->address + b->size && b->address < a->address + a->size;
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
    if (!dldiStart()) return BOOT_NO_CARD;
    if (!fatMount()) return BOOT_NO_VOLUME;
    if (!fatOpen(path, file)) return BOOT_NOT_FOUND;
    if (!fatRead(file, 0, header, HEADER_BYTES)) return BOOT_NOT_A_GAME;
    return BOOT_LOADED;
}

BootFailure bootLoad(const uint8_t* path, uint32_t* arm9Entry) {
    FatFile file;
    BootFailure failure = _open(path, &file);
    if (failure != BOOT_LOADED) return failure;
    Binary arm9 = _binary(HEADER_ARM9), arm7 = _binary(HEADER_ARM7);
    if (!_fits(&arm9, file.size, 0) || !_fits(&arm7, file.size, 1) || _overlap(&arm9, &arm7))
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
    for (int i = 0; i < HEADER_BYTES; i += 4)
        *(volatile uint32_t*)(BOOT_HEADER_COPY + i) = _le32(header + i);
    *arm9Entry = arm9.entry;
    return _handOver(arm7Source, &arm7);
}

void bootStart(uint32_t arm9Entry) {
    ((void (*)(void))arm9Entry)();
    for (;;) {}
}

void bootFailureText(BootFailure failure, const char** first, const char** second) {
    static const char* const texts[][2] = {
        [BOOT_LOADED] = {"", ""},
        [BOOT_NO_CARD] = {"No GBA-slot CompactFlash card", "to read the game from."},
        [BOOT_NO_VOLUME] = {"The card holds no FAT volume.", ""},
        [BOOT_NOT_FOUND] = {"The game image is not on the", "card."},
        [BOOT_NOT_A_GAME] = {"The game image is too short", "to be a DS game."},
        [BOOT_DOES_NOT_FIT] = {"The game loads where this", "launcher cannot put it."},
        [BOOT_READ_FAILED] = {"Reading the game image failed.", ""},
        [BOOT_ARM7_SILENT] = {"The ARM7 did not answer.", ""},
        [BOOT_DRIVER_NO_ROOM] = {"The game has too little room", "for the card driver."},
    };
    *first = texts[failure][0];
    *second = texts[failure][1];
}
