// Console strings and the PC's own texts as a terminal or a page shows them.
#pragma once

#include <string>

#include "platform.h"

// A console string for a terminal: control bytes as '?', 0xA0-0xFF in UTF-8.
// One console byte as a terminal shows it, appended to `out`.
void cliAppendPrintable(std::string* out, u8 byte);
std::string cliPrintable(const std::string& bytes);
// A path or a message of the PC's for a terminal: its bytes as they are (file
// names are UTF-8 there), control bytes as '?'.
std::string cliPathText(const std::string& bytes);
// Hexadecimal, "%08x".
std::string cliHex8(u32 value);
// A size as the console prints it ("132.50KB").
std::string cliBytes(unsigned long long bytes);
