// The forwarder's ARM9 program: shows which game image the forwarder is for,
// as the installer wrote it into this image's path field.
#include <stdint.h>

#include "boot.h"
#include "dldi.h"
#include "screen.h"

#ifndef PATH_FIELD_SIZE
#error "PATH_FIELD_SIZE must be the size of this template's path field"
#endif
#ifndef TEMPLATE_NAME
#error "TEMPLATE_NAME must name this template"
#endif
// BOOTS_FROM_CFLASH: 1 where the game can be read from a GBA-slot
// CompactFlash card (the flashcard template), 0 where it cannot yet.
#ifndef BOOTS_FROM_CFLASH
#error "BOOTS_FROM_CFLASH must be 0 or 1"
#endif

// The field in this image that the installer writes the path into.
// Volatile: what the build put there is not what a forwarder holds.
extern const volatile uint8_t pathField[PATH_FIELD_SIZE];

enum {
    TEXT_COLUMN = 1,
    TEXT_COLUMNS = SCREEN_COLUMNS - 2,  // a one-cell margin on each side
    HEADER_ROWS = 3,
    TITLE_ROW = 1,
    LABEL_ROW = 4,
    PATH_ROW = 5,
    DRIVER_ROW = 19,
    FOOTER_ROW = 22,
};

enum {
    PAPER = SCREEN_RGB(2, 3, 7),
    HEADER_PAPER = SCREEN_RGB(3, 9, 9),
    TITLE_INK = SCREEN_RGB(31, 31, 31),
    LABEL_INK = SCREEN_RGB(31, 27, 12),
    PATH_INK = SCREEN_RGB(31, 31, 31),
    ERROR_INK = SCREEN_RGB(31, 15, 13),
    NOTE_INK = SCREEN_RGB(22, 24, 28),
};

typedef enum {
    PATH_STATE_SET,
    PATH_STATE_EMPTY,
    PATH_STATE_UNTERMINATED,
} PathState;

static uint8_t path[PATH_FIELD_SIZE];
static int pathLength;

static int _textLength(const char* text) {
    int length = 0;
    while (text[length]) length++;
    return length;
}

static void _lineOn(int row, const char* text, uint16_t ink, uint16_t paper) {
    screenText(TEXT_COLUMN, row, (const uint8_t*)text, _textLength(text), ink, paper);
}

static void _line(int row, const char* text, uint16_t ink) {
    _lineOn(row, text, ink, PAPER);
}

// Copies the field out and measures the path up to its terminating NUL.
static PathState _readPath(void) {
    pathLength = -1;
    for (int i = 0; i < PATH_FIELD_SIZE; i++) {
        path[i] = pathField[i];
        if (path[i] == 0 && pathLength < 0) pathLength = i;
    }
    if (pathLength < 0) return PATH_STATE_UNTERMINATED;
    return pathLength == 0 ? PATH_STATE_EMPTY : PATH_STATE_SET;
}

// Hard-wrapped at the margin: a path has no spaces to break at, and the
// reader must see every byte where it is.
static int _showPath(void) {
    int row = PATH_ROW;
    for (int start = 0; start < pathLength; start += TEXT_COLUMNS, row++) {
        int length = pathLength - start < TEXT_COLUMNS ? pathLength - start : TEXT_COLUMNS;
        screenText(TEXT_COLUMN, row, path + start, length, PATH_INK, PAPER);
    }
    return row;
}

static void _startGame(int row) {
    if (!BOOTS_FROM_CFLASH) {
        _line(row, "Starting the game is not part", NOTE_INK);
        _line(row + 1, "of this launcher yet.", NOTE_INK);
        return;
    }
    _line(row, "Starting the game...", NOTE_INK);
    uint32_t entry;
    BootFailure failure = bootLoad(path, &entry);
    if (failure == BOOT_LOADED) {
        screenRelease();
        bootStart(entry);
    }
    const char* lines[3];
    bootFailureText(failure, lines);
    for (int i = 0; i < 3; i++) _line(row + 1 + i, lines[i], ERROR_INK);
    // Which driver read the card: a flashcard's loader may have put its own in.
    _line(DRIVER_ROW,
          dldiPatchedIn() ? "Card driver (patched in):" : "Card driver (built in):", LABEL_INK);
    _line(DRIVER_ROW + 1, dldiName(), NOTE_INK);
}

static void _showState(PathState state) {
    switch (state) {
        case PATH_STATE_SET:
            _startGame(_showPath() + 1);
            break;
        case PATH_STATE_EMPTY:
            _line(PATH_ROW, "None: the path field is empty.", ERROR_INK);
            break;
        case PATH_STATE_UNTERMINATED:
            _line(PATH_ROW, "Unreadable: the path field has", ERROR_INK);
            _line(PATH_ROW + 1, "no terminating NUL byte.", ERROR_INK);
            break;
    }
}

static void _halt(void) {
    // Interrupts stay off, so the wait never ends; the loop is for safety.
    for (;;) __asm__ volatile("mcr p15, 0, %0, c7, c0, 4" : : "r"(0));
}

void forwarderMain(void) {
    screenInit(PAPER);
    screenFillRows(0, HEADER_ROWS, HEADER_PAPER);
    _lineOn(TITLE_ROW, "Brindlewick forwarder", TITLE_INK, HEADER_PAPER);
    _line(LABEL_ROW, "Game image:", LABEL_INK);
    _line(FOOTER_ROW, "Template: " TEMPLATE_NAME, NOTE_INK);
    _showState(_readPath());
    _halt();
}
