// The two consoles and what is drawn on them outside the dialogs and menus:
// the progress bar on the upper screen's last row and sizes.
#pragma once

#include "platform.h"

extern PrintConsole topScreen;     // upper screen: information, progress bars
extern PrintConsole bottomScreen;  // lower screen: menus, dialogs, logs

// Both screens as start-up sets them up: text consoles on background 3 (map
// base 31, tile base 0), the upper one on the main display.
void setUpConsoles();

// Makes `screen` the output target and clears it; it stays selected.
void clearScreen(PrintConsole* screen);

// Prints a size on the selected console (sizeText's format).
void printBytes(unsigned long long bytes);

// Thirty marks for `percent` (0 to 1) on the upper screen; drawn only when
// the count of marks changed. Leaves the upper screen selected when it drew.
void printProgressBar(float percent);
// printProgressBar of `done` / `total` in single precision, for a count
// that runs on: the counts that would draw nothing are known without the
// float work.
void printProgress(unsigned long long done, unsigned long long total);
// Blanks the bar's row; the upper screen stays selected.
void clearProgressBar();
