#include "menu.h"

#include <stdlib.h>

Menu* newMenu() { return (Menu*)calloc(1, sizeof(Menu)); }
void freeMenu(Menu* m) { free(m); }
void addMenuItem(Menu*, const char*, const char*, bool) {}
void setMenuHeader(Menu*, const char*) {}
void resetMenu(Menu*) {}
void clearMenu(Menu*) {}
void printMenu(Menu*) {}
bool moveCursor(Menu*) { return false; }
