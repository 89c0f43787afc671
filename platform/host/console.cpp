// Host text consoles: two 32x24 grids with the console's character rules
// (console_text.cpp, shared with the DS), selected output and the views the
// front ends read.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console_text.h"
#include "host_internal.h"

static constexpr int FORMAT_BUFFER = 256;

static PrintConsole defaultConsole;
static PrintConsole* upperScreen = nullptr;
static PrintConsole* lowerScreen = nullptr;
static HostConsoleHook consoleHook;

static void _write(const char* bytes, size_t length) {
    PrintConsole* selected = consoleSelected();
    if (!selected) return;  // no console yet: output goes nowhere
    // The hook runs before the grid changes, so it still sees the console as it was before these
    // bytes. consoleClear calls it the other way round, after clearing, with null and length 0 as
    // the mark of a clear.
    if (consoleHook) consoleHook(selected, bytes, length);
    consoleTextWrite(selected, bytes, length);
}

PrintConsole* consoleInit(PrintConsole* console, int, BgType, BgSize, int, int, bool mainDisplay,
                          bool) {
    if (!console) console = &defaultConsole;
    consoleTextReset(console, mainDisplay);
    // A console stands for one screen at a time: one set up as upper and then again as lower
    // leaves the upper pointer null.
    if (upperScreen == console) upperScreen = nullptr;
    if (lowerScreen == console) lowerScreen = nullptr;
    (mainDisplay ? upperScreen : lowerScreen) = console;
    consoleSelect(console);
    return console;
}

void consoleClear(void) {
    PrintConsole* selected = consoleSelected();
    if (!selected) return;
    consoleTextClear(selected);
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
    // A missing screen or a row out of range gives a full row of blanks, so the result has
    // CONSOLE_COLUMNS characters in every case.
    if (!c || row < 0 || row >= CONSOLE_ROWS) return text;
    for (int x = 0; x < CONSOLE_COLUMNS; x++) {
        if (c->colour[row][x] != CONSOLE_COLOUR_NONE) text[x] = static_cast<char>(c->cell[row][x]);
    }
    return text;
}

int hostVprintf(const char* format, va_list args) {
    char buffer[FORMAT_BUFFER];
    va_list again;
    // The first vsnprintf uses up args, so the second pass for long text needs its own copy.
    va_copy(again, args);
    int length = vsnprintf(buffer, sizeof buffer, format, args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    // The length leaves out the terminator: 255 characters still fit the stack buffer, 256 take
    // the second pass with 257 bytes.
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
    // Going through unsigned char returns 255 for byte 0xFF, which a plain char could turn into
    // -1, the value of EOF.
    return static_cast<unsigned char>(byte);
}

void hostResetConsoleState() {
    memset(&defaultConsole, 0, sizeof defaultConsole);
    consoleSelect(nullptr);
    upperScreen = nullptr;
    lowerScreen = nullptr;
    consoleHook = nullptr;
}
