// The consoles' 8x8 font: one glyph per byte value, rows top first, bit 7 the
// leftmost pixel. Generated at build time from a console font.
#pragma once

#include "platform.h"

enum {
    DS_FONT_GLYPHS = 256,
    DS_FONT_WIDTH = 8,
    DS_FONT_HEIGHT = 8,
};

extern const u8 dsFontGlyphs[DS_FONT_GLYPHS][DS_FONT_HEIGHT];
