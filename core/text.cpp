// Text as the console shows it.
#include "text.h"

#include <stdio.h>

static const char SHOWN_IN_PLACE = '?';
static const unsigned char CONTROL_LAST = 0x1F;
static const unsigned char DELETE = 0x7F;

static const unsigned long long KIB = 1024;
static const unsigned long long MIB = KIB * 1024;
static const unsigned long long GIB = MIB * 1024;
static const float UNIT_SCALE = 1.0f / 1024;

char* shownText(char* out, size_t size, const char* text, bool lineBreaks) {
    if (!out || size == 0) return out;
    size_t i = 0;
    for (; text && text[i] && i + 1 < size; i++) {
        const unsigned char c = (unsigned char)text[i];
        const bool control = c <= CONTROL_LAST || c == DELETE;
        out[i] = control && !(lineBreaks && c == '\n') ? SHOWN_IN_PLACE : text[i];
    }
    out[i] = '\0';
    return out;
}

char* sizeText(char* out, size_t size, unsigned long long bytes) {
    if (!out || size == 0) return out;
    if (bytes < KIB)
        snprintf(out, size, "%dB", (int)bytes);
    else if (bytes < MIB)
        snprintf(out, size, "%.2fKB", (float)bytes * UNIT_SCALE);
    else if (bytes < GIB)
        snprintf(out, size, "%.2fMB", (float)bytes * UNIT_SCALE * UNIT_SCALE);
    else
        snprintf(out, size, "%.2fGB", (float)bytes * UNIT_SCALE * UNIT_SCALE * UNIT_SCALE);
    return out;
}
