// The host consoles: character rules, escape sequences, colours.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "main.h"
#include "test_support.h"
// The host's routed calls, which this test drives directly.
#include "host_calls.h"

using namespace testing_support;

namespace {

// A fatal assertion in a helper returns from the helper alone, so a failed set-up is recorded but
// the calling test runs on. No card is mounted.
void setUpScreens() {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
}

// Rows come back at full width, so expected text is filled up with spaces: "abc" becomes abc and
// 29 spaces. A longer text would be cut to CONSOLE_COLUMNS without a word.
std::string padded(std::string row) {
    row.resize(CONSOLE_COLUMNS, ' ');
    return row;
}

// A case that lists no colours has none checked, while its blank rows are still compared.
struct ConsoleCase {
    const char* name;
    std::string input;
    std::vector<std::pair<int, std::string>> rows;          // every other row is blank
    std::vector<std::pair<int, std::string>> colours = {};  // rows checked, '.' padded
};

std::string repeat(char c, int n) {
    return std::string(n, c);
}

// The last line gets no newline, so the cursor stays on it: 24 lines put r0 to r23 on rows 0 to 23
// and nothing has scrolled yet.
std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "r" + std::to_string(i) + (i + 1 < count ? "\n" : "");
    return text;
}

// The screen after numberedLines(24), one more newline and an X: r0 is gone, row 0 holds r1, row
// 22 holds r23 and the last row holds X.
std::vector<std::pair<int, std::string>> scrolledRows() {
    std::vector<std::pair<int, std::string>> rows;
    for (int row = 0; row < CONSOLE_ROWS - 1; row++)
        rows.push_back({row, "r" + std::to_string(row + 1)});
    rows.push_back({CONSOLE_ROWS - 1, "X"});
    return rows;
}

}  // namespace

TEST(Console, CharacterRules) {
    // A full row leaves its wrap pending until the next character. So 32 a's and a newline put b
    // on row 2, as the wrap and the newline take a row each, while 31 a's put it on row 1. A tab
    // goes to the next multiple of 3: from column 2 to 3, from 3 to 6, and from 30 past the end,
    // which leaves the same pending wrap.
    const std::vector<ConsoleCase> cases = {
        {"newline to column 0 of the next row", "abc\ndef", {{0, "abc"}, {1, "def"}}},
        {"tab to the next multiple of 3",
         "\tA\nab\tB\nabc\tC\n\t\tD",
         {{0, "   A"}, {1, "ab B"}, {2, "abc   C"}, {3, "      D"}}},
        {"tab leaves the cells it passes as they were", "abcdef\r\tX", {{0, "abcXef"}}},
        {"a character after column 31 starts the next row",
         repeat('a', 32) + "b",
         {{0, repeat('a', 32)}, {1, "b"}}},
        {"32 characters then a newline leave an empty row",
         repeat('a', 32) + "\nb",
         {{0, repeat('a', 32)}, {2, "b"}}},
        {"31 characters then a newline leave none",
         repeat('a', 31) + "\nb",
         {{0, repeat('a', 31)}, {1, "b"}}},
        {"a tab past the row's end waits like column 31",
         repeat('a', 30) + "\tX",
         {{0, repeat('a', 30)}, {1, "X"}}},
        {"a newline on the last row scrolls up one row", numberedLines(24) + "\nX", scrolledRows()},
        {"the deferred wrap on the last row scrolls",
         "\x1b[23;0H" + repeat('z', 32) + "Z",
         {{22, repeat('z', 32)}, {23, "Z"}}},
        {"cursor to row and column, both from 0",
         "\x1b[2;31H^\x1b[10;0H>",
         {{2, repeat(' ', 31) + "^"}, {10, ">"}}},
        {"a row alone puts the cursor at column 0", "abc\x1b[5HX", {{0, "abc"}, {5, "X"}}},
        {"out-of-range cursor values are clamped",
         "\x1b[99;99HX\x1b[-3;-7HY",
         {{0, "Y"}, {23, repeat(' ', 31) + "X"}}},
        {"a cursor move cancels the pending wrap",
         repeat('a', 32) + "\x1b[0;0HX",
         {{0, "X" + repeat('a', 31)}}},
        {"carriage return goes to column 0", "abc\rX", {{0, "Xbc"}}},
        {"unknown sequences are dropped whole",
         "a\x1b[2Jb\x1b[?25lc\x1b[1;2;3;4;5Hd\x1b[1Ae",
         {{0, "abcde"}}},
        {"a sequence broken by a newline is dropped", "ab\x1b[3\nX", {{0, "ab"}, {1, "X"}}},
        {"an escape not followed by '[' is dropped", "a\x1bXb", {{0, "aXb"}}},
        {"a sequence longer than the console keeps is dropped",
         "a\x1b[" + repeat('1', 40) + ";2Hb",
         {{0, "ab"}}},
        {"control and high bytes are stored as cells",
         "a\x01\x7f\xe9\x9b"
         "b",
         {{0,
           "a\x01\x7f\xe9\x9b"
           "b"}}},
        {"output longer than a format buffer",
         repeat('q', 300),
         {{0, repeat('q', 32)},
          {1, repeat('q', 32)},
          {2, repeat('q', 32)},
          {3, repeat('q', 32)},
          {4, repeat('q', 32)},
          {5, repeat('q', 32)},
          {6, repeat('q', 32)},
          {7, repeat('q', 32)},
          {8, repeat('q', 32)},
          {9, repeat('q', 12)}}},
        {"colour sequences",
         "w\x1b[31mr\x1b[33my\x1b[42mg\x1b[47mw",
         {{0, "wrygw"}},
         {{0, "wrygw"}}},
        {"other colour codes change nothing",
         "\x1b[31ma\x1b[0mb\x1b[32mc\x1b[44md",
         {{0, "abcd"}},
         {{0, "rrrr"}}},
        {"several codes apply in order", "\x1b[31;42ma", {{0, "a"}}, {{0, "g"}}},
        {"a written space has a colour, a skipped cell none",
         "\x1b[33m \t|",
         {{0, "   |"}},
         {{0, "y..y"}}},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected rows count from blank cells and a cursor at row 0, column 0, so the host is
        // set up anew for each case; text left by the case before would break the blank rows.
        setUpScreens();
        hostPrintf("%s", c.input.c_str());
        // The input may hold bytes that %s would stop at: none of the cases do.
        for (int row = 0; row < CONSOLE_ROWS; row++) {
            std::string expected;
            // A row that no entry names keeps an empty expectation and must be blank, so stray
            // output anywhere on the lower screen fails the case.
            for (const auto& [r, text] : c.rows) {
                if (r == row) expected = text;
            }
            EXPECT_EQ(hostScreenRow(false, row), padded(expected)) << "row " << row;
        }
        std::vector<std::string> colours = screenColours(false);
        for (const auto& [row, letters] : c.colours) {
            // "wrygw" stands for those five cells and 27 dots. The letters must not outnumber the
            // columns, or the count of dots goes below zero.
            EXPECT_EQ(colours[row], letters + repeat('.', CONSOLE_COLUMNS - letters.size()))
                << "colours of row " << row;
        }
        EXPECT_TRUE(hostScreenRow(true, 0).find_first_not_of(' ') == std::string::npos)
            << "nothing reaches the upper screen";
    }
}

// The colour is part of each console's state. Red chosen on the lower console must not reach the t
// written later on the upper one, which is still yellow from before the T.
TEST(Console, ColourBelongsToEachConsoleAndSurvivesClear) {
    setUpScreens();
    consoleSelect(&topScreen);
    hostPrintf("\x1b[33mT");
    consoleSelect(&bottomScreen);
    hostPrintf("B\x1b[31m");
    consoleClear();
    hostPrintf("b");
    consoleSelect(&topScreen);
    hostPrintf("t");
    EXPECT_EQ(screenColours(true)[0].substr(0, 2), "yy");
    EXPECT_EQ(screenText(false)[0].substr(0, 2), "b ");
    EXPECT_EQ(screenColours(false)[0].substr(0, 2), "r.") << "clear keeps red, blanks the cells";
    // The clear put the cursor back at the start and the b then moved it on by one.
    EXPECT_EQ(bottomScreen.cursorX, 1);
    EXPECT_EQ(bottomScreen.cursorY, 0);
}

TEST(Console, ClearBlanksAndHomesOnlyTheSelectedConsole) {
    setUpScreens();
    // clearScreen also selects the console it clears, which is why the print after it lands there.
    clearScreen(&topScreen);
    hostPrintf("top\n\n");
    clearScreen(&bottomScreen);
    // The pending wrap and three newlines put "bottom" on row 4, so the clear has text on several
    // rows to remove and a cursor to bring back from far down.
    hostPrintf("%s", (repeat('x', 32) + "\n\n\nbottom").c_str());
    consoleClear();
    hostPrintf("Z");
    EXPECT_EQ(hostScreenRow(true, 0), padded("top"));
    EXPECT_EQ(hostScreenRow(false, 0), padded("Z"));
    for (int row = 1; row < CONSOLE_ROWS; row++) EXPECT_EQ(hostScreenRow(false, row), padded(""));
}

TEST(Console, InitRegistersScreensAndSelects) {
    hostReset();
    EXPECT_EQ(hostScreen(true), nullptr);
    EXPECT_EQ(hostScreen(false), nullptr);
    hostPrintf("lost");  // no console yet: nowhere to go, and no crash
    // The seventh argument picks the screen that the console is registered for: true for the
    // upper, false for the lower. The console passed in is also what comes back.
    PrintConsole* upper =
        consoleInit(&topScreen, 3, BgType_Text4bpp, BgSize_T_256x256, 31, 0, true, true);
    PrintConsole* lower =
        consoleInit(&bottomScreen, 3, BgType_Text4bpp, BgSize_T_256x256, 31, 0, false, true);
    EXPECT_EQ(upper, &topScreen);
    EXPECT_EQ(lower, &bottomScreen);
    EXPECT_EQ(hostScreen(true), &topScreen);
    EXPECT_EQ(hostScreen(false), &bottomScreen);
    // consoleSelect returns the console that was selected before, so this call reveals what the
    // two set-ups left selected.
    EXPECT_EQ(consoleSelect(&topScreen), &bottomScreen) << "the last console set up is selected";
    EXPECT_EQ(consoleSelect(&bottomScreen), &topScreen);
    // Text printed before there was a console is not kept and shown later.
    EXPECT_EQ(hostScreenRow(true, 0), padded(""));
}

TEST(Console, GenerationChangesOnlyWithOutput) {
    setUpScreens();
    // The counters are compared for change alone; how far one moves at a time is left open.
    u32 top = topScreen.generation;
    u32 bottom = bottomScreen.generation;
    hostPrintf("x");
    EXPECT_NE(bottomScreen.generation, bottom);
    EXPECT_EQ(topScreen.generation, top);
    // A new starting value, since the print has just changed the counter. Selecting the other
    // console must then leave it alone, and a clear must count as output.
    bottom = bottomScreen.generation;
    consoleSelect(&topScreen);
    EXPECT_EQ(bottomScreen.generation, bottom);
    consoleClear();
    EXPECT_NE(topScreen.generation, top);
}

TEST(Console, StandardOutputCallsReachTheSelectedConsole) {
    setUpScreens();
    EXPECT_EQ(hostPrintf("%d;%s", 42, "ok"), 5);
    EXPECT_GE(hostPuts(" line"), 0);
    // The result is the byte as an unsigned value, 0xe9, even where char is signed and the
    // argument is negative.
    EXPECT_EQ(hostPutchar('\xe9'), 0xe9);
    EXPECT_EQ(hostPutchar(0), 0);  // a NUL byte is a cell like any other
    // hostPuts ended the row with its own newline, so the two bytes from hostPutchar are on row 1.
    EXPECT_EQ(hostScreenRow(false, 0), padded("42;ok line"));
    // screenText gives UTF-8, with the byte 0xe9 as é and the NUL as a question mark. The padding
    // counts cells, not bytes: é is two bytes but one cell.
    EXPECT_EQ(screenText(false)[1], "\u00e9?" + repeat(' ', CONSOLE_COLUMNS - 2));
}
