// Text as the console shows it: names from outside the system made safe to
// print, and sizes in the one format every screen and front end uses.
#pragma once

#include <stddef.h>

// Text from outside the system (file names, paths, banner titles) as the
// console may show it: control bytes (0x00 to 0x1F and 0x7F) become '?', so
// that no name moves the cursor or changes the colour; with `lineBreaks` a
// line feed stays. Writes at most `size` - 1 bytes and a terminator into
// `out` and gives `out`.
char* shownText(char* out, size_t size, const char* text, bool lineBreaks);

// A size: "%dB" below 1024, else "%.2fKB", "%.2fMB" or "%.2fGB" in powers
// of 1024. Gives `out`.
enum { SIZE_TEXT_MAX = 32 };
char* sizeText(char* out, size_t size, unsigned long long bytes);
