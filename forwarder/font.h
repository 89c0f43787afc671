// The forwarder's 8x8 font: printable ASCII and one glyph for every other byte.
#pragma once

#include <stdint.h>

enum {
    FONT_WIDTH = 8,
    FONT_HEIGHT = 8,
    FONT_FIRST = 0x20,                         // ' '
    FONT_LAST = 0x7E,                          // '~'
    FONT_GLYPHS = FONT_LAST - FONT_FIRST + 2,  // the last one stands for bytes without a glyph
};

// Rows of '#' (ink) and '.' (paper), FONT_WIDTH characters each.
extern const char fontArt[FONT_GLYPHS][FONT_HEIGHT][FONT_WIDTH + 1];

// Index into fontArt of the glyph a byte is drawn with.
int fontGlyphIndex(uint8_t byte);
