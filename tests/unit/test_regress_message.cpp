// Names from outside shown on the console: control bytes become '?', so
// that a file name holding "\e[" moves no cursor, and nothing else changes.
#include <gtest/gtest.h>

#include "console_frontend.h"
#include "main.h"
#include "message.h"
#include "storage.h"
#include "test_support.h"

namespace {

// Checks the text filter in two ways. The first test calls shownText directly, with a buffer and
// its size, and compares the string at the pointer it returns. The second deletes a directory on a
// temporary card and reads the bottom screen back, so it also covers the path from file name to
// console.
TEST(ShownText, ControlBytesBecomeQuestionMarks) {
    struct Case {
        const char* what;
        std::string text;
        bool lineBreaks;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain text stays", "game.nds", false, "game.nds"},
        {"an escape sequence", "\x1b[5;5Hx", false, "?[5;5Hx"},
        {"line feed, return, tab", "a\nb\rc\td", false, "a?b?c?d"},
        {"a title keeps its line feeds", "a\nb\rc", true, "a\nb?c"},
        {"DEL", "\x7f", false, "?"},
        {"bytes from 0x80 on stay", "\x80\x9b\xff", false, "\x80\x9b\xff"},
        {"printf directives are only text", "%s%n", false, "%s%n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        EXPECT_EQ(std::string(shownText(out, sizeof out, c.text.c_str(), c.lineBreaks)), c.shown);
    }
    // Four bytes leave room for three characters and the terminator, so the seven-character input
    // comes out as "?ab".
    char small[4];
    // The literal is split because a hex escape takes in all hex digits that follow, and "abcdef"
    // would join it.
    EXPECT_EQ(std::string(shownText(small, sizeof small,
                                    "\x1b"
                                    "abcdef",
                                    false)),
              "?ab");
    EXPECT_EQ(std::string(shownText(small, sizeof small, nullptr, false)), "");
}

// The deletion report names each entry on its own row.
TEST(ShownText, DeletionReportKeepsItsRows) {
    testing_support::TempCard sd;
    testing_support::HostSetup setup;
    setup.sd = &sd;
    ASSERT_TRUE(testing_support::setUpHost(setup));
    sd.write("/d/\x1b[0;0Hx", std::string("1"));
    consoleSelect(&bottomScreen);
    EXPECT_TRUE(deleteDir(consoleFrontend(), "/d"));
    EXPECT_EQ(testing_support::screenRow(false, 0).substr(0, 16), "/d/?[0;0Hx...Don");
    EXPECT_EQ(testing_support::screenRow(false, 1).substr(0, 9), "/d...Done");
}

}  // namespace
