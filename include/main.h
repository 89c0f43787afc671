// Start-up, the main menu and what the screens share.
#pragma once

#include "platform.h"
#include "screens.h"

#define BRINDLEWICK_VERSION "0.3.1"

// Main-menu choices; the values are the item indexes.
enum MainMenuChoice {
    MAIN_MENU_INSTALL = 0,
    MAIN_MENU_TEST = 1,
    MAIN_MENU_EXIT = 2,
};


// The file browser and the storage check screen; each returns when the user
// leaves it.
void installMenu();
void testMenu();

int main(int argc, char** argv);
