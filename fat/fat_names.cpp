// Names: long names as UTF-16 units, 8.3 aliases and their checksum, and
// the clock that stamps entries.
#include <time.h>

#include "fat_internal.h"

static const char* const SHORT_NAME_PUNCTUATION = "!#$%&'()-@^_`{}~";
static const char* const LONG_NAME_FORBIDDEN = "\"*/:<>?\\|";
enum { FAT_EPOCH_YEAR = 1980, MAX_TAIL_DIGITS = 6 };

uint8_t shortNameChecksum(const uint8_t shortName[SHORT_NAME_LENGTH]) {
    uint8_t sum = 0;
    for (int i = 0; i < SHORT_NAME_LENGTH; i++)
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

static char _lower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static char _upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Bytes 0x80-0xFF of a short name are shown as the Latin-1 characters.
static char* _putShortByte(char* out, uint8_t byte, bool lower) {
    if (byte < 0x80) {
        *out++ = lower ? _lower((char)byte) : (char)byte;
    } else {
        *out++ = (char)(0xC0 | byte >> 6);
        *out++ = (char)(0x80 | (byte & 0x3F));
    }
    return out;
}

void shortNameText(const uint8_t* raw, char out[25]) {
    int baseLength = SHORT_BASE_LENGTH, extLength = 3;
    while (baseLength > 0 && raw[baseLength - 1] == ' ') baseLength--;
    while (extLength > 0 && raw[SHORT_BASE_LENGTH + extLength - 1] == ' ') extLength--;
    bool lowerBase = raw[DIR_NT_CASE] & NT_CASE_LOWER_BASE;
    bool lowerExt = raw[DIR_NT_CASE] & NT_CASE_LOWER_EXT;
    char* p = out;
    for (int i = 0; i < baseLength; i++) {
        uint8_t byte = i == 0 && raw[0] == ENTRY_KANJI_E5 ? (uint8_t)ENTRY_FREE : raw[i];
        p = _putShortByte(p, byte, lowerBase);
    }
    if (extLength > 0) *p++ = '.';
    for (int i = 0; i < extLength; i++) p = _putShortByte(p, raw[SHORT_BASE_LENGTH + i], lowerExt);
    *p = '\0';
}

bool namesEqual(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        if (_upper(*a) != _upper(*b)) return false;
    }
    return *a == *b;
}

// One code point from UTF-8, or -1 for a malformed sequence.
static int32_t _decode(const uint8_t*& p) {
    uint8_t lead = *p++;
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || lead >= 0xF8) return -1;
    int32_t code = lead & (0x3F >> extra);
    for (int i = 0; i < extra; i++, p++) {
        if ((*p & 0xC0) != 0x80) return -1;
        code = code << 6 | (*p & 0x3F);
    }
    static const int32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return -1;
    return code;
}

static bool _badLongChar(int32_t code) {
    return code < 0x20 || (code < 0x80 && strchr(LONG_NAME_FORBIDDEN, (char)code));
}

int nameToUnits(const char* name, uint16_t units[LFN_MAX_CHARS], int* count) {
    size_t length = strlen(name);
    if (length == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return EINVAL;
    // Trailing dots and spaces are dropped by other systems: refuse them.
    if (name[length - 1] == '.' || name[length - 1] == ' ') return EINVAL;
    int n = 0;
    for (const uint8_t* p = (const uint8_t*)name; *p;) {
        int32_t code = _decode(p);
        if (code < 0 || _badLongChar(code)) return EINVAL;
        int needed = code >= 0x10000 ? 2 : 1;
        if (n + needed > LFN_MAX_CHARS) return ENAMETOOLONG;
        if (needed == 2) {
            units[n++] = (uint16_t)(0xD800 + ((code - 0x10000) >> 10));
            units[n++] = (uint16_t)(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units[n++] = (uint16_t)code;
        }
    }
    *count = n;
    return 0;
}

static char* _encode(char* out, uint32_t code) {
    if (code < 0x80) {
        *out++ = (char)code;
    } else if (code < 0x800) {
        *out++ = (char)(0xC0 | code >> 6);
        *out++ = (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = (char)(0xE0 | code >> 12);
        *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *out++ = (char)(0x80 | (code & 0x3F));
    } else {
        *out++ = (char)(0xF0 | code >> 18);
        *out++ = (char)(0x80 | ((code >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *out++ = (char)(0x80 | (code & 0x3F));
    }
    return out;
}

// 255 units make at most 765 bytes: the buffer always holds the name.
void unitsToName(const uint16_t* units, int count, char out[FAT_NAME_BYTES]) {
    char* p = out;
    for (int i = 0; i < count; i++) {
        uint32_t code = units[i];
        bool high = code >= 0xD800 && code < 0xDC00;
        if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = '?';  // a lone surrogate
        }
        p = _encode(p, code);
    }
    *p = '\0';
}

static bool _shortChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr(SHORT_NAME_PUNCTUATION, c));
}

bool exactShortName(const char* name, uint8_t out[SHORT_NAME_LENGTH]) {
    memset(out, ' ', SHORT_NAME_LENGTH);
    const char* dot = strchr(name, '.');
    size_t baseLength = dot ? (size_t)(dot - name) : strlen(name);
    size_t extLength = dot ? strlen(dot + 1) : 0;
    if (baseLength == 0 || baseLength > SHORT_BASE_LENGTH || extLength > 3) return false;
    if (dot && (extLength == 0 || strchr(dot + 1, '.'))) return false;
    for (size_t i = 0; i < baseLength; i++) {
        if (!_shortChar(name[i])) return false;
        out[i] = (uint8_t)name[i];
    }
    for (size_t i = 0; i < extLength; i++) {
        if (!_shortChar(dot[1 + i])) return false;
        out[SHORT_BASE_LENGTH + i] = (uint8_t)dot[1 + i];
    }
    return out[0] != ENTRY_FREE;
}

// Copies the characters of [from, to) into an alias field of `room` bytes:
// upper case, spaces and dots dropped, anything else illegal as '_'. True
// when something was lost.
static bool _aliasPart(const char* from, const char* to, uint8_t* field, size_t room) {
    bool lossy = false;
    size_t n = 0;
    for (const uint8_t* p = (const uint8_t*)from; p < (const uint8_t*)to;) {
        char c = (char)*p;
        if (*p >= 0x80) {
            _decode(p);  // one '_' for the whole character
            c = '_';
            lossy = true;
        } else {
            p++;
            if (c == ' ' || c == '.') {
                lossy = true;
                continue;
            }
            c = _upper(c);
            if (!_shortChar(c)) {
                c = '_';
                lossy = true;
            }
        }
        if (n == room) return true;
        field[n++] = (uint8_t)c;
    }
    return lossy;
}

bool aliasBasis(const char* name, uint8_t out[SHORT_NAME_LENGTH]) {
    memset(out, ' ', SHORT_NAME_LENGTH);
    const char* start = name;
    while (*start == '.' || *start == ' ') start++;
    bool lossy = start != name;
    const char* end = name + strlen(name);
    const char* dot = strrchr(start, '.');
    const char* baseEnd = dot ? dot : end;
    lossy |= _aliasPart(start, baseEnd, out, SHORT_BASE_LENGTH);
    if (dot) lossy |= _aliasPart(dot + 1, end, out + SHORT_BASE_LENGTH, 3);
    if (out[0] == ' ') {
        out[0] = '_';
        lossy = true;
    }
    return lossy;
}

void aliasWithTail(const uint8_t basis[SHORT_NAME_LENGTH], uint32_t tail,
                   uint8_t out[SHORT_NAME_LENGTH]) {
    memcpy(out, basis, SHORT_NAME_LENGTH);
    char digits[MAX_TAIL_DIGITS + 2];
    int length = 0;
    for (uint32_t n = tail; n > 0 && length < MAX_TAIL_DIGITS; n /= 10)
        digits[length++] = (char)('0' + n % 10);
    int baseLength = SHORT_BASE_LENGTH;
    while (baseLength > 0 && basis[baseLength - 1] == ' ') baseLength--;
    int keep =
        baseLength < SHORT_BASE_LENGTH - 1 - length ? baseLength : SHORT_BASE_LENGTH - 1 - length;
    memset(out, ' ', SHORT_BASE_LENGTH);
    memcpy(out, basis, (size_t)keep);
    out[keep] = '~';
    for (int i = 0; i < length; i++) out[keep + 1 + i] = (uint8_t)digits[length - 1 - i];
}

static uint32_t _clockFromTime(void) {
    time_t now = time(nullptr);
    struct tm* t = gmtime(&now);
    if (!t || t->tm_year + 1900 < FAT_EPOCH_YEAR) return (1 << 5 | 1) << 16;  // 1980-01-01
    uint32_t date = (uint32_t)(t->tm_year + 1900 - FAT_EPOCH_YEAR) << 9 |
                    (uint32_t)(t->tm_mon + 1) << 5 | (uint32_t)t->tm_mday;
    uint32_t clock =
        (uint32_t)t->tm_hour << 11 | (uint32_t)t->tm_min << 5 | (uint32_t)t->tm_sec / 2;
    return date << 16 | clock;
}

static uint32_t (*clockSource)(void) = _clockFromTime;

void fatSetClock(uint32_t (*now)(void)) {
    clockSource = now ? now : _clockFromTime;
}

uint32_t fatNow(void) {
    return clockSource();
}
