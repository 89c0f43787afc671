// brindlewick-cli's entry point.
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"

#ifdef _WIN32
// A console, not a file, a pipe or NUL (which the C runtime also calls a
// terminal); for output, one that takes escape codes (VT mode), so colours
// show as they do on a terminal. Its text is UTF-8, as the program's is.
static bool _console(DWORD which, bool output) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    if (!output) return true;
    SetConsoleOutputCP(CP_UTF8);
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#endif

int main(int argc, char** argv) {
    CliIo io;
#ifdef _WIN32
    // argv is UTF-8: the manifest makes it the process's code page.
    SetConsoleCP(CP_UTF8);
    io.colour = _console(STD_OUTPUT_HANDLE, true);
    io.askable = _console(STD_INPUT_HANDLE, false);
#else
    io.colour = isatty(STDOUT_FILENO);
    io.askable = isatty(STDIN_FILENO);
#endif
    return cliMain(std::vector<std::string>(argv + 1, argv + argc), io);
}
