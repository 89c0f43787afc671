// The console's character rules on a PrintConsole's grid, apart from any
// display, shared by the host and the DS (which draws the grid after each
// write).
#pragma once

#include <stddef.h>

#include "platform.h"

// The console output goes to, as consoleSelect (defined with it) set it;
// null before any.
PrintConsole* consoleSelected(void);

// Blank grid, cursor at row 0, column 0, white; keeps `generation`.
void consoleTextReset(PrintConsole* c, bool mainDisplay);
// Blanks the grid and homes the cursor; the colour stays.
void consoleTextClear(PrintConsole* c);
// Feeds bytes as printf writes them: cells, '\n', '\t', '\r' and escape
// sequences.
void consoleTextWrite(PrintConsole* c, const char* bytes, size_t length);

// A cell's byte as a PC shows it, in UTF-8: printable ASCII as itself,
// 0xA0-0xFF as its Latin-1 character, any other byte as '?'. Writes one or
// two bytes into `out` and gives their number.
int consoleCellUtf8(u8 cell, char out[2]);

// The terminal's escape sequence that shows a cell colour (CONSOLE_COLOUR_*)
// on the console's black.
const char* consoleColourEscape(u8 colour);
