// Start-up and the main menu.
#pragma once

#include "platform.h"
#include "installmenu.h"
#include "screens.h"
#include "testmenu.h"

#define BRINDLEWICK_VERSION "0.3.1"

// Main-menu choices; the values are the item indexes.
enum MainMenuChoice {
    MAIN_MENU_INSTALL = 0,
    MAIN_MENU_TEST = 1,
    MAIN_MENU_EXIT = 2,
};

int main(int argc, char** argv);
