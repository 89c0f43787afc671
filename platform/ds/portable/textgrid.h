// The console's character rules on a PrintConsole's grid, apart from any
// display: the DS draws the grid after each write.
#pragma once

#include <stddef.h>

#include "platform.h"

// Blank grid, cursor at row 0, column 0, white; keeps `generation`.
void dsTextReset(PrintConsole* c, bool mainDisplay);
// Blanks the grid and homes the cursor; the colour stays.
void dsTextClear(PrintConsole* c);
// Feeds bytes as printf writes them: cells, '\n', '\t', '\r' and escape
// sequences.
void dsTextWrite(PrintConsole* c, const char* bytes, size_t length);
