#include "main.h"

PrintConsole topScreen;
PrintConsole bottomScreen;

void clearScreen(PrintConsole* screen) {
    consoleSelect(screen);
    consoleClear();
}

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
