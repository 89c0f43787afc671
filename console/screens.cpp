// The two consoles, the progress bar and sizes on screen.
#include "screens.h"

#include <math.h>
#include <stdio.h>

#include "text.h"

PrintConsole topScreen;
PrintConsole bottomScreen;

static const int PROGRESS_MARKS = 30;
static const int PROGRESS_ROW = 23;
static const int PROGRESS_RIGHT_COLUMN = 31;

enum {
    CONSOLE_LAYER = 3,
    CONSOLE_MAP_BASE = 31,
    CONSOLE_TILE_BASE = 0,
};

static int lastBars = 0;

void setUpConsoles() {
    videoSetMode(MODE_0_2D);
    videoSetModeSub(MODE_0_2D);
    vramSetBankA(VRAM_A_MAIN_BG);
    vramSetBankC(VRAM_C_SUB_BG);
    consoleInit(&topScreen, CONSOLE_LAYER, BgType_Text4bpp, BgSize_T_256x256, CONSOLE_MAP_BASE,
                CONSOLE_TILE_BASE, true, true);
    consoleInit(&bottomScreen, CONSOLE_LAYER, BgType_Text4bpp, BgSize_T_256x256, CONSOLE_MAP_BASE,
                CONSOLE_TILE_BASE, false, true);
}

void clearScreen(PrintConsole* screen) {
    consoleSelect(screen);
    consoleClear();
}

void printBytes(unsigned long long bytes) {
    char text[SIZE_TEXT_MAX];
    printf("%s", sizeText(text, sizeof(text), bytes));
}

static int _progressMarks(float percent) {
    if (isnan(percent) || percent < 0) return 0;
    if (percent > 1) return PROGRESS_MARKS;
    return (int)(percent * PROGRESS_MARKS);
}

void printProgressBar(float percent) {
    int marks = _progressMarks(percent);
    if (marks == lastBars) return;
    consoleSelect(&topScreen);
    printf("\e[42m");
    if (lastBars <= 0) {
        printf("\e[%d;0H[", PROGRESS_ROW);
        printf("\e[%d;%dH]", PROGRESS_ROW, PROGRESS_RIGHT_COLUMN);
    }
    // Only the marks it gains: the ones before are on the screen already.
    int first = lastBars > 0 && marks > lastBars ? lastBars + 1 : 1;
    for (int i = first; i <= marks; i++) printf("\e[%d;%dH|", PROGRESS_ROW, i);
    lastBars = marks;
    printf("\e[47m");
}

void clearProgressBar() {
    lastBars = 0;
    consoleSelect(&topScreen);
    printf("\e[%d;0H", PROGRESS_ROW);
    printf("%*s", CONSOLE_COLUMNS, "");
}
