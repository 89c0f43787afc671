// The list widget: a header and one page of at most 20 items on the lower
// screen, with a cursor that the direction buttons move.
#pragma once

#include "platform.h"

enum {
    MENU_ITEMS_PER_PAGE = 20,
    MENU_LABEL_MAX = 31,   // characters kept of a label
    MENU_HEADER_MAX = 30,  // characters kept of a header
};

struct Item {
    bool directory;
    char* label;  // owned; may be null
    char* value;  // owned; may be null; never drawn
};

struct Menu {
    int cursor;
    int page;
    int itemCount;
    bool nextPage;
    int changePage;  // -1, 0 or +1, asked for by the last moveCursor
    char header[MENU_HEADER_MAX + 2];
    Item items[MENU_ITEMS_PER_PAGE];
};

Menu* newMenu();
void freeMenu(Menu* m);
void addMenuItem(Menu* m, const char* label, const char* value, bool directory);
void setMenuHeader(Menu* m, const char* str);
void resetMenu(Menu* m);
void clearMenu(Menu* m);
void printMenu(Menu* m);
bool moveCursor(Menu* m);
