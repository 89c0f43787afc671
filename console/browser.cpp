// The ROM file browser: pages of one directory, the highlighted image's
// details, and the action menu that starts an installation.
#include "browser.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console_frontend.h"
#include "install.h"
#include "menu.h"
#include "message.h"
#include "rom.h"
#include "image_summary.h"
#include "screens.h"

// Action-menu choices; the values are the item indexes.
enum InstallMenuChoice {
    INSTALL_MENU_INSTALL = 0,
    INSTALL_MENU_RANDOMIZE = 1,
    INSTALL_MENU_BACK = 2,
    INSTALL_MENU_NONE = -1,  // left with B
};

enum { CURRENT_DIR_SIZE = 512 };

// The directory being browsed; empty is the root of the current drive. Kept
// between visits.
static char currentDir[CURRENT_DIR_SIZE] = "";

// A plain substring test in exactly these cases, not a suffix test.
static const char* const romExtensions[] = {
    ".nds", ".ids", ".app", ".dsi", ".NDS", ".APP", ".DSI", ".IDS",
};

// Each '.' of the name is tried against the extensions, which all begin
// with one: the same test as a search for each, in one pass over the name.
static bool _isRomName(const char* name) {
    for (const char* dot = strchr(name, '.'); dot; dot = strchr(dot + 1, '.'))
        for (const char* extension : romExtensions)
            if (strncmp(dot, extension, 4) == 0) return true;
    return false;
}

static bool _isListed(const struct dirent* entry) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) return false;
    return entry->d_type == DT_DIR || _isRomName(entry->d_name);
}

static void _setHeader(Menu* m) { setMenuHeader(m, currentDir[0] ? currentDir : "/"); }

// The highlighted item, or null when the page has none.
static Item* _highlighted(Menu* m) {
    if (m->cursor < 0 || m->cursor >= m->itemCount) return NULL;
    return &m->items[m->cursor];
}

static void _addEntry(Menu* m, const struct dirent* entry) {
    const size_t length = strlen(currentDir) + 1 + strlen(entry->d_name) + 1;
    char* path = (char*)malloc(length);
    if (!path) return;
    snprintf(path, length, "%s/%s", currentDir, entry->d_name);
    addMenuItem(m, entry->d_name, path, entry->d_type == DT_DIR);
    free(path);
}

// Fills the page from the directory's own order, skipping the entries of the
// earlier pages. True when a qualifying entry follows the page.
static bool _readPage(Menu* m, DIR* dir) {
    const long skip = (long)m->page * MENU_ITEMS_PER_PAGE;
    long seen = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (!_isListed(entry)) continue;
        if (seen++ < skip) continue;
        if (m->itemCount >= MENU_ITEMS_PER_PAGE) return true;
        _addEntry(m, entry);
    }
    return false;
}

static void printItem(Menu* m) {
    Item* item = _highlighted(m);
    if (!item) return;
    if (item->directory)
        clearScreen(&topScreen);
    else
        printRomInfo(item->value);
}

static void generateList(Menu* m) {
    clearMenu(m);
    m->page += (m->changePage > 0) - (m->changePage < 0);
    if (m->page < 0) m->page = 0;
    m->changePage = 0;

    bool more = false;
    DIR* dir = opendir(currentDir[0] ? currentDir : "/");
    if (dir) {
        more = _readPage(m, dir);
        closedir(dir);
    }
    m->nextPage = more;
    if (m->cursor >= m->itemCount) m->cursor = m->itemCount - 1;

    printItem(m);
    printMenu(m);
}

// Shows page 0 of currentDir with the cursor on its first entry.
static void _showDirectory(Menu* m) {
    _setHeader(m);
    resetMenu(m);
    generateList(m);
    printMenu(m);
}

// False when the browser is at the root and is to be left.
static bool _goUp(Menu* m) {
    char* slash = strrchr(currentDir, '/');
    if (!slash) return false;
    *slash = '\0';
    _showDirectory(m);
    return true;
}

static void _enterDirectory(Menu* m, const char* path) {
    if (strlen(path) >= sizeof(currentDir)) {
        messageBox("\e[31mFolder path too long to open.\n\e[47m");
        printMenu(m);
        return;
    }
    strcpy(currentDir, path);
    _showDirectory(m);
}

static int subMenu() {
    Menu* m = newMenu();
    if (!m) return INSTALL_MENU_NONE;
    addMenuItem(m, "Install", NULL, false);
    if (isDSiMode()) addMenuItem(m, "Randomize TID and install", NULL, false);
    addMenuItem(m, "Back - [B]", NULL, false);
    printMenu(m);

    int result = INSTALL_MENU_NONE;
    while (true) {
        swiWaitForVBlank();
        scanKeys();
        if (moveCursor(m)) printMenu(m);
        if (keysDown() & KEY_B) break;
        if (keysDown() & KEY_A) {
            result = m->cursor;
            break;
        }
    }
    freeMenu(m);
    return result;
}

static void _runAction(const char* path) {
    const int choice = subMenu();
    if (choice == INSTALL_MENU_INSTALL)
        install(consoleFlowFrontend(), path, false);
    else if (choice == INSTALL_MENU_RANDOMIZE && isDSiMode())
        install(consoleFlowFrontend(), path, true);
}

static void _select(Menu* m) {
    Item* item = _highlighted(m);
    if (!item || !item->value) return;
    if (item->directory) {
        _enterDirectory(m, item->value);
        return;
    }
    _runAction(item->value);
    printMenu(m);
}

void installMenu() {
    Menu* m = newMenu();
    if (!m) return;
    _setHeader(m);
    generateList(m);

    while (true) {
        swiWaitForVBlank();
        scanKeys();
        if (moveCursor(m)) {
            if (m->changePage != 0) generateList(m);
            printMenu(m);
            printItem(m);
        }
        const u32 down = keysDown();
        if (down & KEY_B) {
            if (!_goUp(m)) break;
        } else if (down & KEY_X) {
            break;
        } else if (down & KEY_A) {
            _select(m);
        }
    }
    freeMenu(m);
}
