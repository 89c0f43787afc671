// The ROM file browser: pages of one directory, the highlighted image's
// details, and the action menu that starts an installation.
#include "browser.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console_frontend.h"
#include "image_summary.h"
#include "install.h"
#include "menu.h"
#include "message.h"
#include "rom.h"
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

static void _setHeader(Menu* m) {
    setMenuHeader(m, currentDir[0] ? currentDir : "/");
}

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

// Where each page of currentDir begins, so that a page change reads on from
// there instead of skipping every earlier entry: the listing's place after
// the previous page's last entry, and a digest of the name that then begins
// the page. A page is read from a kept place only when the listing leads to
// that name again; anything else (a write to the card, another directory, a
// new visit, a read that went wrong) drops what is kept and reads the
// directory from its first entry, so every page is what that read shows.
enum { KEPT_PAGES = 8192 };

static struct {
    int count;  // pages 1 .. count - 1 have a kept start; 0: none kept
    long place[KEPT_PAGES];
    unsigned first[KEPT_PAGES];
} kept;

static void _dropKept() {
    kept.count = 0;
}

static unsigned _digest(const char* name) {
    unsigned h = 2166136261u;
    for (; *name; name++) h = (h ^ (unsigned char)*name) * 16777619u;
    return h;
}

// Fills page `m->page` reading from page `from`'s start (0: the directory's
// first entry), noting where the pages it passes begin. True when a
// qualifying entry follows the page; *trusted is cleared when the kept start
// did not lead to its page's first name.
static bool _readFrom(Menu* m, DIR* dir, int from, bool* trusted) {
    const long skip = (long)(m->page - from) * MENU_ITEMS_PER_PAGE;
    long seen = 0;
    long after = -1;  // the place after each page's last entry
    if (from > 0) seekdir(dir, kept.place[from]);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (!_isListed(entry)) continue;
        if (seen == 0 && from > 0 && _digest(entry->d_name) != kept.first[from]) {
            *trusted = false;
            return false;
        }
        if (seen > 0 && seen % MENU_ITEMS_PER_PAGE == 0) {
            const long page = from + seen / MENU_ITEMS_PER_PAGE;
            if (page == kept.count && page < KEPT_PAGES && after >= 0) {
                kept.place[page] = after;
                kept.first[page] = _digest(entry->d_name);
                kept.count = page + 1;
            }
        }
        if (seen++ < skip) {
            if (seen % MENU_ITEMS_PER_PAGE == 0) after = telldir(dir);
            continue;
        }
        if (m->itemCount >= MENU_ITEMS_PER_PAGE) return true;
        _addEntry(m, entry);
        if (seen % MENU_ITEMS_PER_PAGE == 0) after = telldir(dir);
    }
    if (from > 0 && seen == 0) *trusted = false;  // the kept start led nowhere
    return false;
}

// Fills the page from the directory's own order, as if read from its first
// entry. True when a qualifying entry follows the page.
static bool _readPage(Menu* m, const char* path) {
    if (kept.count == 0) kept.count = 1;  // page 0 begins at the start
    int from = m->page < kept.count ? m->page : kept.count - 1;
    DIR* dir = opendir(path);
    if (!dir) {
        _dropKept();
        return false;
    }
    bool trusted = true;
    bool more = _readFrom(m, dir, from, &trusted);
    if (!trusted) {
        clearMenu(m);
        _dropKept();
        kept.count = 1;
        rewinddir(dir);
        more = _readFrom(m, dir, 0, &trusted);
    }
    closedir(dir);
    return more;
}

static void printItem(Menu* m) {
    Item* item = _highlighted(m);
    if (!item) return;
    if (item->directory)
        clearScreen(&topScreen);
    else
        printRomInfo(item->value);
}

// The page's entries, read without drawing them.
static void _fillList(Menu* m) {
    clearMenu(m);
    m->page += (m->changePage > 0) - (m->changePage < 0);
    if (m->page < 0) m->page = 0;
    m->changePage = 0;

    m->nextPage = _readPage(m, currentDir[0] ? currentDir : "/");
    if (m->cursor >= m->itemCount) m->cursor = m->itemCount - 1;
}

static void generateList(Menu* m) {
    _fillList(m);
    printItem(m);
    printMenu(m);
}

// Shows page 0 of currentDir with the cursor on its first entry.
static void _showDirectory(Menu* m) {
    _dropKept();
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
    _dropKept();  // an installation writes to the card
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
    _dropKept();
    _setHeader(m);
    generateList(m);

    while (true) {
        swiWaitForVBlank();
        scanKeys();
        if (moveCursor(m)) {
            // A page change draws once: the list's own drawing of the new
            // page would be drawn over at once by the same two screens.
            if (m->changePage != 0) _fillList(m);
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
