// The display set-up and text drawing: the main engine shows VRAM bank A as a
// framebuffer on the upper screen; the sub engine shows only its backdrop.
#include "screen.h"

#include "font.h"

#define REG16(address) (*(volatile uint16_t*)(address))
#define REG32(address) (*(volatile uint32_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

enum {
    POWCNT1 = 0x04000304,
    POWER_LCD = 1 << 0,
    POWER_2D_MAIN = 1 << 1,
    POWER_2D_SUB = 1 << 9,
    POWER_MAIN_ON_TOP = 1 << 15,

    DISPCNT_MAIN = 0x04000000,
    DISPCNT_SUB = 0x04001000,
    DISPLAY_MODE_VRAM = 2 << 16,      // main engine only; block A with bits 18-19 zero
    DISPLAY_MODE_GRAPHICS = 1 << 16,  // with no layer on: the backdrop alone

    MASTER_BRIGHT_MAIN = 0x0400006C,
    MASTER_BRIGHT_SUB = 0x0400106C,

    VRAMCNT_A = 0x04000240,
    VRAM_ENABLE = 0x80,  // MST 0: LCDC, which is what VRAM display mode reads

    VRAM_A_LCDC = 0x06800000,
    PALETTE_SUB_BACKDROP = 0x05000400,
};

static volatile uint16_t* const framebuffer = (volatile uint16_t*)VRAM_A_LCDC;

// The engines' power as the boot left it, which the game gets back.
static uint16_t bootPower;

void screenInit(uint16_t backdrop) {
    bootPower = REG16(POWCNT1);
    REG16(POWCNT1) = POWER_LCD | POWER_2D_MAIN | POWER_2D_SUB | POWER_MAIN_ON_TOP;
    REG8(VRAMCNT_A) = VRAM_ENABLE;
    REG32(DISPCNT_MAIN) = DISPLAY_MODE_VRAM;
    REG32(DISPCNT_SUB) = DISPLAY_MODE_GRAPHICS;
    // A loader may leave either screen faded out.
    REG16(MASTER_BRIGHT_MAIN) = 0;
    REG16(MASTER_BRIGHT_SUB) = 0;
    // Palette RAM takes 16-bit writes only, as does VRAM.
    REG16(PALETTE_SUB_BACKDROP) = backdrop;
    screenFillRows(0, SCREEN_ROWS, backdrop);
}

void screenRelease(void) {
    REG32(DISPCNT_MAIN) = 0;
    REG32(DISPCNT_SUB) = 0;
    screenFillRows(0, SCREEN_ROWS, 0);
    REG16(PALETTE_SUB_BACKDROP) = 0;
    REG8(VRAMCNT_A) = 0;
    REG16(POWCNT1) = bootPower;
}

void screenFillRows(int first, int count, uint16_t paper) {
    volatile uint16_t* pixel = framebuffer + first * FONT_HEIGHT * SCREEN_WIDTH;
    for (int i = 0; i < count * FONT_HEIGHT * SCREEN_WIDTH; i++) pixel[i] = paper;
}

static void _drawGlyph(int column, int row, uint8_t byte, uint16_t ink, uint16_t paper) {
    const char(*art)[FONT_WIDTH + 1] = fontArt[fontGlyphIndex(byte)];
    volatile uint16_t* origin =
        framebuffer + row * FONT_HEIGHT * SCREEN_WIDTH + column * FONT_WIDTH;
    for (int y = 0; y < FONT_HEIGHT; y++)
        for (int x = 0; x < FONT_WIDTH; x++)
            origin[y * SCREEN_WIDTH + x] = art[y][x] == '#' ? ink : paper;
}

void screenText(int column, int row, const uint8_t* text, int length, uint16_t ink,
                uint16_t paper) {
    if (row < 0 || row >= SCREEN_ROWS) return;
    for (int i = 0; i < length && column + i < SCREEN_COLUMNS; i++)
        _drawGlyph(column + i, row, text[i], ink, paper);
}
