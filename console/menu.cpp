// The list widget: a header, one page of items and a cursor, drawn on the
// lower screen.
#include "menu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "screens.h"
#include "text.h"

enum {
    MENU_FIRST_ROW = 2,  // below the header and one empty row
    MENU_LAST_INDEX = MENU_ITEMS_PER_PAGE - 1,
    MENU_JUMP = 10,  // LEFT and RIGHT move by this many items
};

Menu* newMenu() {
    return (Menu*)calloc(1, sizeof(Menu));
}

// A heap copy of at most `limit` characters; null when `text` is null or
// there is no memory for it.
static char* _copyString(const char* text, size_t limit) {
    if (!text) return NULL;
    const size_t length = strnlen(text, limit);
    char* copy = (char*)malloc(length + 1);
    if (!copy) return NULL;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

static void _releaseItems(Menu* m) {
    for (Item& item : m->items) {
        free(item.label);
        free(item.value);
        item.label = NULL;
        item.value = NULL;
    }
}

void freeMenu(Menu* m) {
    if (!m) return;
    _releaseItems(m);
    free(m);
}

void addMenuItem(Menu* m, const char* label, const char* value, bool directory) {
    if (!m || m->itemCount < 0 || m->itemCount >= MENU_ITEMS_PER_PAGE) return;
    Item& item = m->items[m->itemCount];
    free(item.label);
    free(item.value);
    item.directory = directory;
    item.label = _copyString(label, MENU_LABEL_MAX);
    item.value = _copyString(value, PTRDIFF_MAX);  // no object is larger
    m->itemCount++;
}

void setMenuHeader(Menu* m, const char* str) {
    if (!m) return;
    if (!str) {
        m->header[0] = '\0';
        return;
    }
    // A long path keeps its end, the part that tells where one is.
    const size_t length = strlen(str);
    const char* kept = length > MENU_HEADER_MAX ? str + length - MENU_HEADER_MAX : str;
    snprintf(m->header, sizeof(m->header), "%s", kept);
}

void resetMenu(Menu* m) {
    if (!m) return;
    m->cursor = 0;
    m->page = 0;
    m->changePage = 0;
    m->nextPage = false;
}

void clearMenu(Menu* m) {
    if (!m) return;
    _releaseItems(m);
    m->itemCount = 0;
}

// Labels and headers are names from the card: a control byte in one would
// move the cursor or break the row, so it shows as '?'.
static void _printItem(const Item& item) {
    char shown[MENU_LABEL_MAX + 1];
    if (!item.label)
        iprintf(" \n");
    else if (item.directory)
        iprintf(" [%.28s]\n", shownText(shown, sizeof(shown), item.label, false));
    else
        iprintf(" %.30s\n", shownText(shown, sizeof(shown), item.label, false));
}

void printMenu(Menu* m) {
    clearScreen(&bottomScreen);
    if (!m) return;
    iprintf("\e[42m");
    char header[sizeof(m->header)];
    iprintf("%.30s\n\n", shownText(header, sizeof(header), m->header, false));
    iprintf("\e[47m");
    if (m->itemCount <= 0) {
        iprintf("Back - [B]\n");
        return;
    }
    const int count = m->itemCount < MENU_ITEMS_PER_PAGE ? m->itemCount : MENU_ITEMS_PER_PAGE;
    for (int i = 0; i < count; i++) _printItem(m->items[i]);
    // A cursor an owner left off the page's rows would land on the header or
    // off the screen.
    if (m->cursor >= 0 && m->cursor <= MENU_LAST_INDEX)
        iprintf("\e[%d;0H>", m->cursor + MENU_FIRST_ROW);
    if (m->page > 0) iprintf("\e[2;31H^");
    if (m->nextPage) iprintf("\e[21;31Hv");
}

// One step of the cursor; after a page change the remaining steps of the
// same call are ignored.
static void _moveCursor(Menu* m, int dir) {
    if (m->changePage != 0) return;
    m->cursor += dir;
    if (m->cursor < 0) {
        if (m->page <= 0) {
            m->cursor = 0;
        } else {
            m->changePage = -1;
            m->cursor = MENU_LAST_INDEX;
        }
    } else if (m->cursor >= m->itemCount) {
        if (m->nextPage && m->cursor > MENU_LAST_INDEX) {
            m->changePage = +1;
            m->cursor = 0;
        } else {
            m->cursor = m->itemCount - 1;
        }
    }
}

static void _moveCursorBy(Menu* m, int steps, int dir) {
    for (int i = 0; i < steps; i++) _moveCursor(m, dir);
}

bool moveCursor(Menu* m) {
    if (!m) return false;
    m->changePage = 0;
    const int before = m->cursor;
    const u32 down = keysDown();
    if (down & KEY_DOWN)
        _moveCursor(m, +1);
    else if (down & KEY_UP)
        _moveCursor(m, -1);
    if (down & KEY_RIGHT)
        _moveCursorBy(m, MENU_JUMP, +1);
    else if (down & KEY_LEFT)
        _moveCursorBy(m, MENU_JUMP, -1);
    return m->cursor != before;
}
