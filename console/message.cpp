// Modal questions and messages, full-screen on the lower screen or inline
// under whatever the selected console shows.
#include "message.h"

#include <stdio.h>

#include "screens.h"

static const u32 allButtons = KEY_A | KEY_B | KEY_SELECT | KEY_START | KEY_RIGHT | KEY_LEFT |
                              KEY_UP | KEY_DOWN | KEY_R | KEY_L | KEY_X | KEY_Y;

// A null message is shown as an empty one.
static const char* _text(const char* message) {
    return message ? message : "";
}

// One frame: wait for the blank, sample, and give the newly pressed buttons.
static u32 _nextPress() {
    swiWaitForVBlank();
    scanKeys();
    return keysDown();
}

static void _drawChoiceCursor(int cursor, char mark) {
    iprintf("\e[%d;0H%c", choiceRow + cursor, mark);
}

bool choiceBox(const char* message) {
    clearScreen(&bottomScreen);
    iprintf("\e[33m");
    iprintf("%s\n", _text(message));
    iprintf("\e[47m");
    iprintf("\e[%d;0H\tYes\n\tNo\n", choiceRow);
    int cursor = 0;  // 0 on "Yes", 1 on "No"
    bool answer;
    while (true) {
        const u32 down = _nextPress();
        _drawChoiceCursor(cursor, ' ');
        if (down & (KEY_UP | KEY_DOWN)) cursor = 1 - cursor;
        _drawChoiceCursor(cursor, '>');
        if (down & (KEY_A | KEY_START)) {
            answer = cursor == 0;
            break;
        }
        if (down & KEY_B) {
            answer = NO;
            break;
        }
    }
    // The press that answered must not reach the caller as a new one.
    scanKeys();
    return answer;
}

bool choicePrint(const char* message) {
    iprintf("\e[33m");
    iprintf("\n%s\n", _text(message));
    iprintf("\e[47m");
    iprintf("Yes - [A]\nNo  - [B]\n");
    bool answer;
    while (true) {
        const u32 down = _nextPress();
        if (down & KEY_A) {
            answer = YES;
            break;
        }
        if (down & KEY_B) {
            answer = NO;
            break;
        }
    }
    scanKeys();
    return answer;
}

void messagePrint(const char* message) {
    iprintf("%s\n", _text(message));
    okayWait();
}

void okayWait() {
    iprintf("\nOkay - [A]\n");
    while (!(_nextPress() & (KEY_A | KEY_B | KEY_START))) {
    }
    scanKeys();
}

void messageBox(const char* message) {
    clearScreen(&bottomScreen);
    messagePrint(message);
}

void keyWait(u32 key) {
    // No button could ever answer an empty mask.
    if ((key & allButtons) == 0) return;
    while (!(_nextPress() & key)) {
    }
}
