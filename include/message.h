// Modal questions and messages on the lower screen.
#pragma once

#include "platform.h"

enum { NO = 0, YES = 1 };

enum { choiceRow = 10 };  // row of "Yes" in choiceBox; "No" is on the next

bool choiceBox(const char* message);
bool choicePrint(const char* message);
void messageBox(const char* message);
void messagePrint(const char* message);
void keyWait(u32 key);

// Text from outside the system (file names, paths, banner titles) as the
// console may show it: control bytes (0x00 to 0x1F and 0x7F) become '?', so
// that no name moves the cursor or changes the colour; with `lineBreaks` a
// line feed stays. Writes at most `size` - 1 bytes and a terminator into
// `out` and gives `out`.
char* shownText(char* out, size_t size, const char* text, bool lineBreaks);
