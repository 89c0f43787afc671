// Start-up, the main menu and what the screens share.
#pragma once

#include "platform.h"

// The version comes from the build, which takes it from the project's.
#ifndef BRINDLEWICK_VERSION
#error "BRINDLEWICK_VERSION is given by the build"
#endif

// Main-menu choices; the values are the item indexes.
enum MainMenuChoice {
    MAIN_MENU_INSTALL = 0,
    MAIN_MENU_TEST = 1,
    MAIN_MENU_EXIT = 2,
};

extern PrintConsole topScreen;     // upper screen: information, progress bars
extern PrintConsole bottomScreen;  // lower screen: menus, dialogs, logs

// Makes `screen` the output target and clears it; it stays selected.
void clearScreen(PrintConsole* screen);

// The file browser and the storage check screen; each returns when the user
// leaves it.
void installMenu();
void testMenu();

int main(int argc, char** argv);
