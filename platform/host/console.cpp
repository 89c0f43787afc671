// Host text consoles: two 32x24 character grids fed byte by byte.
//
// Bytes other than '\n', '\t', '\r' (column 0 of the same row) and the
// escape character are stored as cells, whatever they are (front ends show
// control bytes as '?'). Known sequences: "\e[<row>;<col>H" (0-based, out-of-
// range values clamped to the grid) and "\e[<code>m" with 31, 33, 42, 47;
// other colour codes are ignored. Any other well-formed sequence is dropped
// whole; one broken by a byte that cannot belong to it is dropped and that
// byte is then handled as usual, so no sequence leaves stray text behind or
// moves the cursor off the grid.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_internal.h"

static constexpr u8 ESCAPE = 0x1B;
static constexpr int TAB_WIDTH = 3;
static constexpr int MAX_PARAMETERS = 4;
static constexpr int FORMAT_BUFFER = 256;
// Colour codes of "\e[<code>m" (all of them text colours here).
static constexpr int CODE_RED = 31;
static constexpr int CODE_YELLOW = 33;
static constexpr int CODE_GREEN = 42;
static constexpr int CODE_WHITE = 47;

enum EscapeState {
    ESCAPE_NONE = 0,
    ESCAPE_STARTED,  // got the escape character
    ESCAPE_CSI,      // got "\e[", collecting parameters
};

static PrintConsole defaultConsole;
static PrintConsole* selected = nullptr;
static PrintConsole* upperScreen = nullptr;
static PrintConsole* lowerScreen = nullptr;
static HostConsoleHook consoleHook;

static void _blank(PrintConsole* c) {
    memset(c->cell, 0, sizeof c->cell);
    memset(c->colour, CONSOLE_COLOUR_NONE, sizeof c->colour);
    c->cursorX = 0;
    c->cursorY = 0;
    c->wrapPending = false;
    c->escState = ESCAPE_NONE;
    c->escLength = 0;
    c->generation++;
}

static void _scrollUp(PrintConsole* c) {
    memmove(c->cell[0], c->cell[1], sizeof c->cell - sizeof c->cell[0]);
    memmove(c->colour[0], c->colour[1], sizeof c->colour - sizeof c->colour[0]);
    memset(c->cell[CONSOLE_ROWS - 1], 0, sizeof c->cell[0]);
    memset(c->colour[CONSOLE_ROWS - 1], CONSOLE_COLOUR_NONE, sizeof c->colour[0]);
}

// Column 0 of the next row, scrolling from the last row.
static void _newRow(PrintConsole* c) {
    c->cursorX = 0;
    c->wrapPending = false;
    if (c->cursorY < CONSOLE_ROWS - 1) {
        c->cursorY++;
    } else {
        _scrollUp(c);
    }
    c->generation++;
}

// A character after one written in column 31 first starts the next row.
static void _settleWrap(PrintConsole* c) {
    if (c->wrapPending) _newRow(c);
}

static void _storeCell(PrintConsole* c, u8 byte) {
    _settleWrap(c);
    c->cell[c->cursorY][c->cursorX] = byte;
    c->colour[c->cursorY][c->cursorX] = c->currentColour;
    if (c->cursorX == CONSOLE_COLUMNS - 1) {
        c->wrapPending = true;
    } else {
        c->cursorX++;
    }
    c->generation++;
}

// A tab that would pass the row's end leaves the cursor waiting there, as a
// character in column 31 does.
static void _tab(PrintConsole* c) {
    _settleWrap(c);
    int next = (c->cursorX / TAB_WIDTH + 1) * TAB_WIDTH;
    if (next >= CONSOLE_COLUMNS) {
        c->cursorX = CONSOLE_COLUMNS - 1;
        c->wrapPending = true;
    } else {
        c->cursorX = next;
    }
}

static int _clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// Parameters of a "\e[...X" sequence; a missing one is 0. False when the
// text is not a list of optionally signed numbers.
static bool _parameters(const PrintConsole* c, int* values, int* count) {
    *count = 0;
    int i = 0;
    while (*count < MAX_PARAMETERS) {
        bool negative = false;
        if (i < c->escLength && c->escBuffer[i] == '-') {
            negative = true;
            i++;
        }
        long value = 0;
        while (i < c->escLength && c->escBuffer[i] >= '0' && c->escBuffer[i] <= '9') {
            if (value < 100000) value = value * 10 + (c->escBuffer[i] - '0');
            i++;
        }
        values[(*count)++] = static_cast<int>(negative ? -value : value);
        if (i == c->escLength) return true;
        if (c->escBuffer[i] != ';') return false;
        i++;
    }
    return false;
}

static void _setColour(PrintConsole* c, int code) {
    switch (code) {
        case CODE_RED:
            c->currentColour = CONSOLE_COLOUR_RED;
            break;
        case CODE_YELLOW:
            c->currentColour = CONSOLE_COLOUR_YELLOW;
            break;
        case CODE_GREEN:
            c->currentColour = CONSOLE_COLOUR_GREEN;
            break;
        case CODE_WHITE:
            c->currentColour = CONSOLE_COLOUR_WHITE;
            break;
        default:
            break;  // other codes are ignored
    }
}

static void _runSequence(PrintConsole* c, char final) {
    int values[MAX_PARAMETERS];
    int count;
    if (!_parameters(c, values, &count)) return;
    if (final == 'H' || final == 'f') {
        c->cursorY = _clamp(values[0], 0, CONSOLE_ROWS - 1);
        c->cursorX = count > 1 ? _clamp(values[1], 0, CONSOLE_COLUMNS - 1) : 0;
        c->wrapPending = false;
    } else if (final == 'm') {
        for (int i = 0; i < count; i++) _setColour(c, values[i]);
    }
}

// The ANSI ranges: parameter and intermediate bytes 0x20-0x3F, final bytes
// 0x40-0x7E. Only digits, '-' and ';' make a sequence this console knows.
static bool _isParameterByte(u8 byte) {
    return byte >= 0x20 && byte <= 0x3F;
}
static bool _isFinalByte(u8 byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// Feeds one byte to a sequence in progress. False when the byte does not
// belong to it (the sequence is then dropped and the byte handled as usual).
static bool _feedEscape(PrintConsole* c, u8 byte) {
    if (c->escState == ESCAPE_STARTED) {
        c->escState = byte == '[' ? ESCAPE_CSI : ESCAPE_NONE;
        c->escLength = 0;
        return byte == '[';
    }
    if (_isParameterByte(byte)) {
        if (c->escLength < static_cast<int>(sizeof c->escBuffer)) {
            c->escBuffer[c->escLength++] = static_cast<char>(byte);
        } else {
            c->escLength = sizeof c->escBuffer + 1;  // too long: dropped at its end
        }
        return true;
    }
    c->escState = ESCAPE_NONE;
    if (!_isFinalByte(byte)) return false;
    if (c->escLength <= static_cast<int>(sizeof c->escBuffer)) {
        _runSequence(c, static_cast<char>(byte));
    }
    return true;
}

static void _putByte(PrintConsole* c, u8 byte) {
    if (c->escState != ESCAPE_NONE && _feedEscape(c, byte)) return;
    if (byte == ESCAPE) {
        c->escState = ESCAPE_STARTED;
    } else if (byte == '\n') {
        _settleWrap(c);
        _newRow(c);
    } else if (byte == '\t') {
        _tab(c);
    } else if (byte == '\r') {
        c->cursorX = 0;
        c->wrapPending = false;
    } else {
        _storeCell(c, byte);
    }
}

static void _write(const char* bytes, size_t length) {
    if (!selected) return;  // no console yet: output goes nowhere
    if (consoleHook) consoleHook(selected, bytes, length);
    for (size_t i = 0; i < length; i++) _putByte(selected, static_cast<u8>(bytes[i]));
}

PrintConsole* consoleInit(PrintConsole* console, int, BgType, BgSize, int, int, bool mainDisplay,
                          bool) {
    if (!console) console = &defaultConsole;
    u32 generation = console->generation;
    memset(console, 0, sizeof *console);
    console->generation = generation;
    console->currentColour = CONSOLE_COLOUR_WHITE;
    console->mainDisplay = mainDisplay;
    console->initialised = true;
    _blank(console);
    if (upperScreen == console) upperScreen = nullptr;
    if (lowerScreen == console) lowerScreen = nullptr;
    (mainDisplay ? upperScreen : lowerScreen) = console;
    selected = console;
    return console;
}

PrintConsole* consoleSelect(PrintConsole* console) {
    PrintConsole* previous = selected;
    selected = console;
    return previous;
}

void consoleClear(void) {
    if (!selected) return;
    _blank(selected);
    if (consoleHook) consoleHook(selected, nullptr, 0);
}

void hostSetConsoleHook(HostConsoleHook hook) {
    consoleHook = std::move(hook);
}

// The display engines and video memory have nothing to do on the host.
void videoSetMode(u32) {}
void videoSetModeSub(u32) {}
void vramSetBankA(VramAType) {}
void vramSetBankC(VramCType) {}

const PrintConsole* hostScreen(bool top) {
    return top ? upperScreen : lowerScreen;
}

std::string hostScreenRow(bool top, int row) {
    const PrintConsole* c = hostScreen(top);
    std::string text(CONSOLE_COLUMNS, ' ');
    if (!c || row < 0 || row >= CONSOLE_ROWS) return text;
    for (int x = 0; x < CONSOLE_COLUMNS; x++) {
        if (c->colour[row][x] != CONSOLE_COLOUR_NONE) text[x] = static_cast<char>(c->cell[row][x]);
    }
    return text;
}

int hostVprintf(const char* format, va_list args) {
    char buffer[FORMAT_BUFFER];
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(buffer, sizeof buffer, format, args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    if (length < FORMAT_BUFFER) {
        _write(buffer, length);
    } else {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        vsnprintf(large.data(), large.size(), format, again);
        _write(large.data(), length);
    }
    va_end(again);
    return length;
}

int hostPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = hostVprintf(format, args);
    va_end(args);
    return n;
}

int hostPuts(const char* s) {
    _write(s, strlen(s));
    _write("\n", 1);
    return 1;
}

int hostPutchar(int c) {
    char byte = static_cast<char>(c);
    _write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

void hostResetConsoleState() {
    memset(&defaultConsole, 0, sizeof defaultConsole);
    selected = nullptr;
    upperScreen = nullptr;
    lowerScreen = nullptr;
    consoleHook = nullptr;
}
