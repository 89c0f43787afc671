// The upper screen as a 32x24 grid of text cells over a 16-bit framebuffer.
#pragma once

#include <stdint.h>

enum {
    SCREEN_WIDTH = 256,
    SCREEN_HEIGHT = 192,
    SCREEN_COLUMNS = 32,
    SCREEN_ROWS = 24,
};

// BGR555, as the display hardware takes it.
#define SCREEN_RGB(r, g, b) ((uint16_t)((r) | (g) << 5 | (b) << 10))

// Powers both screens and shows the framebuffer on the upper one; the lower
// one shows a plain backdrop of `backdrop`.
void screenInit(uint16_t backdrop);

// Leaves the display as a program just started expects it: both engines
// showing nothing, VRAM bank A cleared and unmapped, the engines' power as
// the boot left it (the 3D engines on, as the DS's boot leaves them).
void screenRelease(void);

// Paints the cells of rows [first, first + count) in `paper`.
void screenFillRows(int first, int count, uint16_t paper);

// Draws `length` bytes from the cell (column, row) on, in `ink` over `paper`,
// as far as the row goes. Bytes without a glyph get the placeholder.
void screenText(int column, int row, const uint8_t* text, int length, uint16_t ink, uint16_t paper);
