// The dialogs: which buttons answer them and how, what they draw, and that the
// press that answers one is spent before the caller samples.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main.h"
#include "message.h"
#include "test_support.h"

using testing_support::HostSetup;
using testing_support::runWithKeys;
using testing_support::screenColours;
using testing_support::screenRow;
using testing_support::screenText;
using testing_support::setUpHost;

// What the system's printf becomes: output to the selected console.
int hostPrintf(const char* format, ...);

namespace {

// False picks the lower screen in the screen readers, and true the upper one.
const bool BOTTOM = false;

// Fills a text up to the 32 columns of a row so that whole rows can be compared, which also proves
// the rest of the row blank. The text must fit in 32 characters, or the unsigned subtraction
// wraps.
std::string padded(const std::string& s) {
    return s + std::string(32 - s.size(), ' ');
}

// Names each dialog as a plain value so that the tables can hold it. keyWait appears twice, once
// for each button mask.
enum Dialog { CHOICE_BOX, CHOICE_PRINT, MESSAGE_BOX, MESSAGE_PRINT, KEY_WAIT_B, KEY_WAIT_AB };

// Opens one dialog and waits in it until it is answered. Only the two choices give a real answer;
// the others return false as a filler, which the callers don't compare.
bool runDialog(Dialog dialog) {
    switch (dialog) {
        case CHOICE_BOX:
            return choiceBox("Install?");
        case CHOICE_PRINT:
            return choicePrint("Overwrite?");
        case MESSAGE_BOX:
            messageBox("Done.");
            return false;
        case MESSAGE_PRINT:
            messagePrint("Done.");
            return false;
        case KEY_WAIT_B:
            keyWait(KEY_B);
            return false;
        case KEY_WAIT_AB:
            keyWait(KEY_A | KEY_B);
            return false;
    }
    return false;
}

}  // namespace

TEST(Dialogs, AnswersPerButton) {
    struct Case {
        const char* name;
        Dialog dialog;
        const char* keys;
        // Whether the dialog returned before the script ran out of presses.
        bool answered;
        bool answer;  // for the two choices
    };
    // The script is read as frames: names joined by + are pressed together, names apart follow one
    // another. "DOWN+A" gives NO because the cursor moves from Yes to No before A confirms it.
    // "A+B" gives YES because A confirms the line under the cursor, which is still Yes.
    const std::vector<Case> cases = {
        {"choiceBox A on Yes", CHOICE_BOX, "A", true, YES},
        {"choiceBox START on Yes", CHOICE_BOX, "START", true, YES},
        {"choiceBox B on Yes", CHOICE_BOX, "B", true, NO},
        {"choiceBox START on No", CHOICE_BOX, "DOWN START", true, NO},
        {"choiceBox A on No", CHOICE_BOX, "DOWN A", true, NO},
        {"choiceBox B on No", CHOICE_BOX, "DOWN B", true, NO},
        {"choiceBox DOWN twice is back on Yes", CHOICE_BOX, "DOWN DOWN A", true, YES},
        {"choiceBox UP on Yes wraps to No", CHOICE_BOX, "UP A", true, NO},
        {"choiceBox moves before it confirms", CHOICE_BOX, "DOWN+A", true, NO},
        {"choiceBox A and B answer by the cursor", CHOICE_BOX, "A+B", true, YES},
        {"choiceBox ignores the rest", CHOICE_BOX, "X Y L R SELECT LEFT RIGHT", false, NO},
        {"choicePrint A", CHOICE_PRINT, "A", true, YES},
        {"choicePrint B", CHOICE_PRINT, "B", true, NO},
        {"choicePrint ignores START UP DOWN", CHOICE_PRINT, "START UP DOWN B", true, NO},
        {"choicePrint A before B", CHOICE_PRINT, "A+B", true, YES},
        {"choicePrint START alone", CHOICE_PRINT, "START", false, NO},
        {"messageBox A", MESSAGE_BOX, "A", true, NO},
        {"messageBox B", MESSAGE_BOX, "B", true, NO},
        {"messageBox START", MESSAGE_BOX, "START", true, NO},
        {"messageBox ignores the rest", MESSAGE_BOX, "X Y L R SELECT UP DOWN LEFT RIGHT", false,
         NO},
        {"messagePrint A", MESSAGE_PRINT, "A", true, NO},
        {"messagePrint B", MESSAGE_PRINT, "B", true, NO},
        {"messagePrint START", MESSAGE_PRINT, "START", true, NO},
        {"messagePrint ignores the rest", MESSAGE_PRINT, "X Y L R SELECT UP DOWN LEFT RIGHT", false,
         NO},
        {"keyWait B ignores A", KEY_WAIT_B, "A START X", false, NO},
        {"keyWait B takes B", KEY_WAIT_B, "A B", true, NO},
        {"keyWait A|B takes A", KEY_WAIT_AB, "A", true, NO},
        {"keyWait A|B takes B", KEY_WAIT_AB, "B", true, NO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case keeps held buttons and screen text from reaching the next
        // one.
        ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
        // Starts as the opposite of what is expected, so an answer that was not written can't
        // pass.
        bool answer = !c.answer;
        // A dialog that ignores all the presses would wait for ever. The end of the script breaks
        // off that wait and makes runWithKeys return false.
        const bool answered = runWithKeys(c.keys, [&] { answer = runDialog(c.dialog); });
        EXPECT_EQ(answered, c.answered);
        if (answered && (c.dialog == CHOICE_BOX || c.dialog == CHOICE_PRINT)) {
            EXPECT_EQ(answer, c.answer);
        }
    }
}

TEST(Dialogs, AnsweringPressIsSpentExceptByKeyWait) {
    struct Case {
        const char* name;
        Dialog dialog;
        const char* keys;
        // What keysDown reports right after the dialog: 0 if the press is spent, or the button
        // itself for keyWait, whose caller can still see which one ended the wait.
        u32 newAfterReturn;
    };
    const std::vector<Case> cases = {
        {"choiceBox", CHOICE_BOX, "A", 0},       {"choicePrint", CHOICE_PRINT, "B", 0},
        {"messageBox", MESSAGE_BOX, "START", 0}, {"messagePrint", MESSAGE_PRINT, "A", 0},
        {"keyWait", KEY_WAIT_B, "B", KEY_B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
        // Neither 0 nor KEY_B, so the check fails if the body doesn't get as far as reading the
        // pad.
        u32 down = 0xFFFF;
        EXPECT_TRUE(runWithKeys(c.keys, [&] {
            runDialog(c.dialog);
            // Read without another scanKeys, since a new sample would hide what the dialog left
            // behind.
            down = keysDown();
        }));
        EXPECT_EQ(down, c.newAfterReturn);
    }
}

// Guards against one press doing two things: the A that opened a dialog must not answer it as
// well. Each dialog runs once with A only held, where it must keep waiting, and once with A
// released and pressed again.
TEST(Dialogs, HeldPressDoesNotAnswer) {
    const std::vector<Dialog> dialogs = {CHOICE_BOX, CHOICE_PRINT, MESSAGE_BOX, MESSAGE_PRINT};
    for (Dialog dialog : dialogs) {
        SCOPED_TRACE(dialog);
        for (bool pressAgain : {false, true}) {
            ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
            // The caller's frame sees A newly pressed and opens the dialog
            // while A is still held.
            const std::string keys = pressAgain ? "A*5 wait A" : "A*5";
            // Starts as NO, so the YES expected below has to come from the dialog.
            bool answer = NO;
            const bool answered = runWithKeys(keys, [&] {
                // Takes the first of the five held frames as the caller's own. The other four pass
                // inside the dialog, where A is down but no longer new.
                swiWaitForVBlank();
                scanKeys();
                // Inside the lambda a fatal failure leaves only the lambda, so the dialog is not
                // opened from a wrong starting state.
                ASSERT_EQ(keysDown(), (u32)KEY_A);
                answer = runDialog(dialog);
            });
            // The "wait" in the longer script is a frame without buttons. It releases A, which
            // makes the next A a new press.
            EXPECT_EQ(answered, pressAgain);
            if (pressAgain && (dialog == CHOICE_BOX || dialog == CHOICE_PRINT)) {
                EXPECT_EQ(answer, YES);
            }
        }
    }
}

TEST(Dialogs, ChoiceBoxLayoutAndCursor) {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    // If the box did not clear the screen, its question would start behind these 8 characters and
    // not in column 0.
    hostPrintf("old text");
    // The script ends while the box waits, after the frames it drew.
    EXPECT_FALSE(runWithKeys("wait", [] { choiceBox("Install this title?\nSure?"); }));
    std::vector<std::string> text = screenText(BOTTOM);
    std::vector<std::string> colours = screenColours(BOTTOM);
    EXPECT_EQ(text[0], padded("Install this title?"));
    EXPECT_EQ(colours[0], std::string(19, 'y') + std::string(13, '.'));
    EXPECT_EQ(text[1], padded("Sure?"));
    // The options stay on rows 10 and 11 however many lines the question has: two here, one in the
    // second run below. The cursor is in column 0 and the labels start in column 3.
    EXPECT_EQ(text[10], padded(">  Yes"));
    EXPECT_EQ(colours[10].substr(3, 3), "www");
    EXPECT_EQ(text[11], padded("   No"));

    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    EXPECT_FALSE(runWithKeys("DOWN", [] { choiceBox("Install?"); }));
    // The mark must be gone from the old line as well as drawn on the new one.
    EXPECT_EQ(screenRow(BOTTOM, 10), padded("   Yes"));
    EXPECT_EQ(screenRow(BOTTOM, 11), padded(">  No"));
}

TEST(Dialogs, ChoiceBoxLeavesWhiteOnTheLowerScreen) {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    EXPECT_TRUE(runWithKeys("B", [] {
        // Uses the upper screen just before the box, so the text printed afterwards shows that the
        // box itself chose the lower one and left it selected.
        clearScreen(&topScreen);
        choiceBox("Question");
        // Moves to row 23, clear of the box, and sets no colour. The white found there is what the
        // box left behind.
        hostPrintf("\e[23;0Hafter");
    }));
    EXPECT_EQ(screenRow(BOTTOM, 23).substr(0, 5), "after");
    EXPECT_EQ(screenColours(BOTTOM)[23].substr(0, 5), "wwwww");
    EXPECT_EQ(screenRow(true, 23), padded(""));
}

TEST(Dialogs, InlineFormsPrintUnderTheLog) {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    // A answers the choice and B then closes the message.
    EXPECT_TRUE(runWithKeys("A B", [] {
        clearScreen(&bottomScreen);
        // The line break leaves the console on row 1. The question appears on row 2, so
        // choicePrint puts one blank row between the log and itself.
        hostPrintf("Copying...Done\n");
        choicePrint("Replace it?");
        // Sets the colour after the choice, which ends in white. The message and its prompt are
        // both expected in this colour.
        hostPrintf("\e[31m");
        messagePrint("Failed.");
    }));
    const std::vector<std::string> text = screenText(BOTTOM);
    const std::vector<std::string> colours = screenColours(BOTTOM);
    EXPECT_EQ(text[0], padded("Copying...Done"));
    EXPECT_EQ(text[1], padded(""));
    EXPECT_EQ(text[2], padded("Replace it?"));
    EXPECT_EQ(colours[2].substr(0, 11), std::string(11, 'y'));
    EXPECT_EQ(text[3], padded("Yes - [A]"));
    EXPECT_EQ(text[4], padded("No  - [B]"));
    EXPECT_EQ(colours[4].substr(0, 9), std::string(9, 'w'));
    // A message keeps the colour it was given.
    EXPECT_EQ(text[5], padded("Failed."));
    EXPECT_EQ(colours[5].substr(0, 7), std::string(7, 'r'));
    EXPECT_EQ(text[6], padded(""));
    // The prompt comes two rows below the end of the message: from row 5 to row 7 here.
    EXPECT_EQ(text[7], padded("Okay - [A]"));
    EXPECT_EQ(colours[7].substr(0, 10), std::string(10, 'r'));
}

TEST(Dialogs, MessageBoxClearsAndShowsThePrompt) {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    EXPECT_TRUE(runWithKeys("A", [] {
        hostPrintf("old text");
        // The message carries its own colour codes and turns white again at its end, which is why
        // the prompt is white.
        messageBox("fatInitDefault()...\e[31mFailed\n\e[47m");
    }));
    const std::vector<std::string> text = screenText(BOTTOM);
    const std::vector<std::string> colours = screenColours(BOTTOM);
    EXPECT_EQ(text[0], padded("fatInitDefault()...Failed"));
    // The first part has 19 characters and "Failed" has 6, which leaves 7 cells of the 32
    // unprinted.
    EXPECT_EQ(colours[0], std::string(19, 'w') + std::string(6, 'r') + std::string(7, '.'));
    EXPECT_EQ(text[1], padded(""));
    EXPECT_EQ(text[2], padded(""));
    // The message ends with a line break and so on row 1. Two rows further down is row 3.
    EXPECT_EQ(text[3], padded("Okay - [A]"));
    EXPECT_EQ(colours[3].substr(0, 10), std::string(10, 'w'));
}

TEST(Dialogs, NullMessagesShowNothing) {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    bool answer = NO;
    // One press for each dialog in turn: A for Yes, B for No, A to close the message box.
    EXPECT_TRUE(runWithKeys("A B A", [&] {
        answer = choiceBox(nullptr);
        EXPECT_FALSE(choicePrint(nullptr));
        messageBox(nullptr);
    }));
    EXPECT_EQ(answer, YES);
    EXPECT_EQ(screenRow(BOTTOM, 0), padded(""));
    // A null message takes no space, so the prompt stands two rows below row 0. This is the screen
    // of the last dialog only, since messageBox clears what the earlier ones drew.
    EXPECT_EQ(screenRow(BOTTOM, 2), padded("Okay - [A]"));
}

TEST(Dialogs, KeyWaitWithoutButtonsReturnsAtOnce) {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    // No button can satisfy an empty mask. With an empty script, any wait would end the run and
    // make runWithKeys return false.
    EXPECT_TRUE(runWithKeys("", [] { keyWait(0); }));
}
