// Between the DS platform's files: standard output and the displays.
#pragma once

#include <stddef.h>

// Writes to the selected console and redraws what changed.
void dsConsoleWrite(const char* bytes, size_t length);
// Brings both screens up to date with their consoles.
void dsConsoleRefresh(void);
