// Start-up and the main menu.
#pragma once

#include "browser.h"
#include "image_summary.h"
#include "platform.h"
#include "screens.h"
#include "storage_check.h"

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

int main(int argc, char** argv);
