// The two text consoles on the display engines: a 4-bit text background per
// console, one tile per byte value, one palette bank per colour. The grid
// keeps the text (platform/common/console_text.cpp, shared with the host);
// after each write the background map is brought up to date from it.
#include "console.h"

#include <string.h>

#include "console_text.h"
#include "font.h"
#include "hardware.h"
#include "start.h"

enum {
    MAP_COLUMNS = 32,          // a 256x256 text background is 32x32 tiles
    MAP_BLOCK_SIZE = 0x800,    // map base unit
    TILE_BLOCK_SIZE = 0x4000,  // tile base unit
    TILE_BYTES_4BPP = 32,
    PALETTE_BANK_COLOURS = 16,
    INK = 1,  // colour index of a glyph's pixels
    BLANK_TILE = ' ',
    DISPCNT_BG0_ON = 1 << 8,
    BGCNT_TILE_BASE_SHIFT = 2,
    BGCNT_MAP_BASE_SHIFT = 8,
    MAP_PALETTE_SHIFT = 12,
};

// BGR555 per ConsoleColour, each in the palette bank of its number.
static const u16 colours[] = {
    0x0000,        // CONSOLE_COLOUR_NONE: the backdrop, black
    0x7FFF,        // white 31,31,31
    15,            // red 15,0,0
    15 | 15 << 5,  // yellow 15,15,0
    31 << 5,       // green 0,31,0
};

struct Display {
    PrintConsole* console;  // shown on this engine, or null
    volatile u16* map;
    u32 drawn;  // the console's generation last drawn
};

static Display displays[2];  // 0: main engine (upper screen), 1: sub engine
static PrintConsole defaultConsole;
// The frame of the last redraw: a screen is redrawn at most once a frame
// while text is written, and whenever the program waits for the next frame
// (swiWaitForVBlank), so what it shows is up to date whenever it waits.
static u64 drawnAt = ~(u64)0;

void videoSetMode(u32 mode) {
    DS_REG32(DISPCNT_MAIN) = mode;
}

void videoSetModeSub(u32 mode) {
    DS_REG32(DISPCNT_SUB) = mode;
}

void vramSetBankA(VramAType type) {
    DS_REG8(VRAMCNT_A) = (u8)(VRAM_BANK_ENABLE | (u32)type);
}

void vramSetBankC(VramCType type) {
    DS_REG8(VRAMCNT_C) = (u8)(VRAM_BANK_ENABLE | (u32)type);
}

// Video memory takes 16-bit stores only: two pixels' nibbles at a time.
static void _loadFont(volatile u16* tiles) {
    for (int glyph = 0; glyph < DS_FONT_GLYPHS; glyph++) {
        for (int row = 0; row < DS_FONT_HEIGHT; row++) {
            u8 bits = dsFontGlyphs[glyph][row];
            for (int pair = 0; pair < DS_FONT_WIDTH / 4; pair++) {
                u16 nibbles = 0;
                for (int x = 0; x < 4; x++)
                    if (bits & (0x80 >> (pair * 4 + x))) nibbles |= INK << (x * 4);
                tiles[(glyph * TILE_BYTES_4BPP + row * 4) / 2 + pair] = nibbles;
            }
        }
    }
}

static void _loadPalettes(volatile u16* palette) {
    for (u32 colour = 0; colour < sizeof colours / sizeof colours[0]; colour++) {
        palette[colour * PALETTE_BANK_COLOURS] = 0;
        palette[colour * PALETTE_BANK_COLOURS + INK] = colours[colour];
    }
}

static u16 _mapEntry(const PrintConsole* c, int row, int column) {
    u8 colour = c->colour[row][column];
    if (colour == CONSOLE_COLOUR_NONE) return BLANK_TILE;
    return (u16)(c->cell[row][column] | colour << MAP_PALETTE_SHIFT);
}

static void _draw(Display* display) {
    const PrintConsole* c = display->console;
    for (int row = 0; row < CONSOLE_ROWS; row++)
        for (int column = 0; column < CONSOLE_COLUMNS; column++)
            display->map[row * MAP_COLUMNS + column] = _mapEntry(c, row, column);
    display->drawn = c->generation;
}

void dsConsoleRefresh(void) {
    for (Display& display : displays)
        if (display.console && display.console->generation != display.drawn) {
            _draw(&display);
            drawnAt = dsFrameCount();
        }
}

// A redraw for every piece of text would cost more than the text: each one
// writes a whole screen's map.
static void _refreshSoon(void) {
    if (dsFrameCount() != drawnAt) dsConsoleRefresh();
}

PrintConsole* consoleInit(PrintConsole* console, int layer, BgType, BgSize size, int mapBase,
                          int tileBase, bool mainDisplay, bool loadGraphics) {
    if (!console) console = &defaultConsole;
    const u32 vram = mainDisplay ? BG_VRAM_MAIN : BG_VRAM_SUB;
    const u32 control = (mainDisplay ? BG0CNT_MAIN : BG0CNT_SUB) + 2 * layer;
    DS_REG16(control) =
        (u16)(tileBase << BGCNT_TILE_BASE_SHIFT | mapBase << BGCNT_MAP_BASE_SHIFT | size);
    if (loadGraphics) {
        _loadFont((volatile u16*)(vram + tileBase * TILE_BLOCK_SIZE));
        _loadPalettes((volatile u16*)(mainDisplay ? BG_PALETTE_MAIN : BG_PALETTE_SUB));
    }
    DS_REG32(mainDisplay ? DISPCNT_MAIN : DISPCNT_SUB) |= DISPCNT_BG0_ON << layer;

    for (Display& display : displays)
        if (display.console == console) display.console = nullptr;
    Display& display = displays[mainDisplay ? 0 : 1];
    display = {console, (volatile u16*)(vram + mapBase * MAP_BLOCK_SIZE), 0};
    // Rows past the 24th are never shown, but blank them all the same.
    for (int i = 0; i < MAP_COLUMNS * MAP_COLUMNS; i++) display.map[i] = BLANK_TILE;
    consoleTextReset(console, mainDisplay);
    consoleSelect(console);
    _draw(&display);
    return console;
}

void consoleClear(void) {
    PrintConsole* selected = consoleSelected();
    if (!selected) return;
    consoleTextClear(selected);
    _refreshSoon();
}

void dsConsoleWrite(const char* bytes, size_t length) {
    PrintConsole* selected = consoleSelected();
    if (!selected) return;  // no console yet: output goes nowhere
    consoleTextWrite(selected, bytes, length);
    _refreshSoon();
}
