// Host text consoles.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host.h"

PrintConsole* consoleInit(PrintConsole* console, int, BgType, BgSize, int, int, bool, bool) {
    return console;
}
PrintConsole* consoleSelect(PrintConsole* console) { return console; }
void consoleClear(void) {}
void videoSetMode(u32) {}
void videoSetModeSub(u32) {}
void vramSetBankA(VramAType) {}
void vramSetBankC(VramCType) {}
const PrintConsole* hostScreen(bool) { return nullptr; }
std::string hostScreenRow(bool, int) { return std::string(CONSOLE_COLUMNS, ' '); }
int hostVprintf(const char*, va_list) { return 0; }
int hostPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = hostVprintf(format, args);
    va_end(args);
    return n;
}
int hostPuts(const char*) { return 0; }
int hostPutchar(int c) { return c; }
