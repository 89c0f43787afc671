// Console strings and the PC's own texts as a terminal or a page shows them.
#include "shown.h"

#include <stdio.h>

#include "console_text.h"
#include "text.h"

void cliAppendPrintable(std::string* out, u8 byte) {
    char text[2];
    out->append(text, consoleCellUtf8(byte, text));
}

std::string cliPrintable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) cliAppendPrintable(&out, (u8)c);
    return out;
}

std::string cliPathText(const std::string& bytes) {
    std::string out = bytes;
    for (char& c : out)
        if ((u8)c < 0x20 || (u8)c == 0x7F) c = '?';
    return out;
}

std::string cliHex8(u32 value) {
    char text[9];
    snprintf(text, sizeof(text), "%08x", (unsigned)value);
    return text;
}

std::string cliBytes(unsigned long long bytes) {
    char text[SIZE_TEXT_MAX];
    return sizeText(text, sizeof(text), bytes);
}
