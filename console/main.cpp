// Start-up, the two consoles and the main menu.
#include "main.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "menu.h"
#include "message.h"
#include "nitrofs.h"

// The platform's own means first, then the program's own path, then the two
// names the image has at the root of the current drive.
static bool _mountNitroFS(int argc, char** argv) {
    if (nitroFSInit(NULL)) return true;
    if (argc >= 1 && argv && argv[0] && nitroFSInit(argv[0])) return true;
    if (nitroFSInit("/Brindlewick.dsi")) return true;
    return nitroFSInit("/Brindlewick.nds") != 0;
}

// The banner on the upper screen; the credit lines sit on the last three rows
// without a newline, so that the console never scrolls.
static void _printBanner() {
    clearScreen(&topScreen);
    iprintf("\tBrindlewick for Orrisfirm\n   and flashcards\n");
    iprintf("\nversion %s\n", BRINDLEWICK_VERSION);
    iprintf("\e[21;0HForwarders for DS and DSi games");
    iprintf("\e[22;0HBuilt by the Brindlewick team");
    iprintf("\e[23;0HShared under an open licence");
}

static Menu* _buildMainMenu(int cursor) {
    Menu* m = newMenu();
    setMenuHeader(m, "MAIN MENU");
    addMenuItem(m, "Install", NULL, false);
    addMenuItem(m, "Test", NULL, false);
    addMenuItem(m, "Shut Down", NULL, false);
    if (m) m->cursor = cursor;
    return m;
}

// One visit of the main menu; gives the chosen index.
static int _mainMenu(int cursor) {
    _printBanner();
    Menu* m = _buildMainMenu(cursor);
    printMenu(m);
    while (true) {
        swiWaitForVBlank();
        scanKeys();
        if (moveCursor(m)) printMenu(m);
        if (keysDown() & KEY_A) break;
    }
    const int chosen = m ? m->cursor : cursor;
    freeMenu(m);
    return chosen;
}

int main(int argc, char** argv) {
    srand(time(NULL));
    setUpConsoles();
    clearScreen(&bottomScreen);

    if (!fatInitDefault()) {
        messageBox("fatInitDefault()...\e[31mFailed\n\e[47m");
        return 0;
    }
    if (!_mountNitroFS(argc, argv)) {
        messageBox("nitroFSInit()...\e[31mFailed\n\e[47m");
        return 0;
    }

    int cursor = 0;
    bool programEnd = false;
    while (!programEnd) {
        cursor = _mainMenu(cursor);
        switch (cursor) {
            case MAIN_MENU_INSTALL:
                installMenu();
                break;
            case MAIN_MENU_TEST:
                testMenu();
                break;
            case MAIN_MENU_EXIT:
                programEnd = true;
                break;
        }
    }
    return 0;
}
