// A memory copy that never stores a single byte: every store is 16 or 32
// bits wide, as slot-2 cartridge memory and VRAM require.
#pragma once

#include "platform.h"

// Copies `size` bytes; `dst` and `src` must not overlap.
void tonccpy(void* dst, const void* src, uint size);
