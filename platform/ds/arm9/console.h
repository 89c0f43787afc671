// Between the DS platform's files: standard output and the displays.
#pragma once

#include <stddef.h>

// Writes to the selected console; what changed is redrawn at once unless a
// redraw was made in this frame already.
void dsConsoleWrite(const char* bytes, size_t length);
// Brings both screens up to date with their consoles (before every wait for
// the next frame).
void dsConsoleRefresh(void);
