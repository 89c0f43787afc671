// The two consoles, the progress bar and sizes on screen.
#include "screens.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "text.h"

PrintConsole topScreen;
PrintConsole bottomScreen;

static const int PROGRESS_MARKS = 30;
static const int PROGRESS_ROW = 23;
static_assert(PROGRESS_ROW >= 10 && PROGRESS_ROW < 100,
              "the bar's text writes the row in two digits");
static const int PROGRESS_RIGHT_COLUMN = 31;
// The colours, both brackets and thirty marks of "\e[23;30H|" at most.
static const size_t PROGRESS_TEXT_SIZE = 384;

enum {
    CONSOLE_LAYER = 3,
    CONSOLE_MAP_BASE = 31,
    CONSOLE_TILE_BASE = 0,
};

static int lastBars = 0;
// Counts of `barTotal` from barFrom on, up to barUntil (excluded), that give
// the marks drawn now (lastBars): printProgress draws nothing for them.
static bool barKnown = false;
static unsigned long long barTotal, barFrom, barUntil;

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

static int _marksOf(unsigned long long done, unsigned long long total) {
    return _progressMarks((float)done / (float)total);
}

// The first count past `done` whose marks are more than `marks`, the marks
// of `done`. The marks grow with the count (each step of the float rule
// keeps the order), so the exact boundary is found from the one the
// integers give, which the float rule moves only a little.
static unsigned long long _nextMarkAt(unsigned long long done, unsigned long long total,
                                      int marks) {
    if (marks >= PROGRESS_MARKS) return ~0ull;
    unsigned long long guess =
        ((unsigned long long)(marks + 1) * total + PROGRESS_MARKS - 1) / PROGRESS_MARKS;
    unsigned long long low = done;  // marks(low) == marks
    if (guess <= low) guess = low + 1;
    // Mostly the integers' boundary is the float rule's too.
    if (_marksOf(guess, total) > marks && (guess - 1 == low || _marksOf(guess - 1, total) <= marks))
        return guess;
    // A high bound that has more marks, by steps that double.
    for (unsigned long long step = 1; _marksOf(guess, total) <= marks; step *= 2) {
        low = guess;
        guess += step;
    }
    // Between them: low has `marks`, guess more.
    while (guess - low > 1) {
        unsigned long long middle = low + (guess - low) / 2;
        if (_marksOf(middle, total) <= marks)
            low = middle;
        else
            guess = middle;
    }
    return guess;
}

void printProgress(unsigned long long done, unsigned long long total) {
    if (barKnown && total == barTotal && done >= barFrom && done < barUntil) return;
    printProgressBar((float)done / (float)total);
    if (total == 0) return;  // 0/0 is no number: nothing kept
    barTotal = total;
    barFrom = done;
    barUntil = _nextMarkAt(done, total, lastBars);
    barKnown = true;
}

// The bar's text, built by hand: a formatted print for each mark would cost
// more than the copy's pieces between two marks.
static size_t _append(char* text, size_t length, const char* piece) {
    size_t size = strlen(piece);
    memcpy(text + length, piece, size + 1);
    return length + size;
}

// "\e[23;<column>H" and the character.
static size_t _appendAt(char* text, size_t length, int column, char c) {
    char place[16] = "\e[";
    size_t at = 2;
    place[at++] = (char)('0' + PROGRESS_ROW / 10);
    place[at++] = (char)('0' + PROGRESS_ROW % 10);
    place[at++] = ';';
    if (column >= 10) place[at++] = (char)('0' + column / 10);
    place[at++] = (char)('0' + column % 10);
    place[at++] = 'H';
    place[at++] = c;
    place[at] = '\0';
    return _append(text, length, place);
}

void printProgressBar(float percent) {
    barKnown = false;
    int marks = _progressMarks(percent);
    if (marks == lastBars) return;
    consoleSelect(&topScreen);
    // One piece of output: on the console each print is a pass through the
    // C library's formatting and the console's text.
    char text[PROGRESS_TEXT_SIZE];
    size_t length = _append(text, 0, "\e[42m");
    if (lastBars <= 0) {
        length = _appendAt(text, length, 0, '[');
        length = _appendAt(text, length, PROGRESS_RIGHT_COLUMN, ']');
    }
    // Only the marks it gains: the ones before are on the screen already.
    int first = lastBars > 0 && marks > lastBars ? lastBars + 1 : 1;
    for (int i = first; i <= marks; i++) length = _appendAt(text, length, i, '|');
    lastBars = marks;
    _append(text, length, "\e[47m");
    printf("%s", text);
}

void clearProgressBar() {
    barKnown = false;
    lastBars = 0;
    consoleSelect(&topScreen);
    printf("\e[%d;0H", PROGRESS_ROW);
    printf("%*s", CONSOLE_COLUMNS, "");
}
