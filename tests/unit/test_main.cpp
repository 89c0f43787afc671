// Start-up and the main menu, run in-process: the mount failures, where the
// program image is found, the banner, the cursor and its memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main.h"
#include "romwriter.h"
#include "test_support.h"

using testing_support::builtImage;
using testing_support::HostSetup;
using testing_support::runWithKeys;
using testing_support::screenColours;
using testing_support::screenRow;
using testing_support::screenText;
using testing_support::setUpHost;
using testing_support::TempCard;

int brindlewickMain(int argc, char** argv);

namespace {

const bool TOP = true;
const bool BOTTOM = false;

std::string padded(const std::string& s) { return s + std::string(32 - s.size(), ' '); }

struct MainRun {
    bool returned = false;  // main returned before the script ran out
    int status = -1;
};

// Runs the system's main with `argv0` (empty: no arguments) under `keys`.
MainRun runMain(const std::string& keys, const std::string& argv0 = "") {
    std::vector<char> arg(argv0.begin(), argv0.end());
    arg.push_back('\0');
    char* argv[] = {arg.data(), nullptr};
    MainRun run;
    run.returned = runWithKeys(keys, [&] {
        run.status = argv0.empty() ? brindlewickMain(0, nullptr) : brindlewickMain(1, argv);
    });
    return run;
}

void putImage(const TempCard& card, const std::string& cardPath) {
    card.write(cardPath, romwriter::readFile(builtImage("Brindlewick.dsi")));
}

// The row of the only ">" in column 0 of the lower screen, or -1.
int cursorRow() {
    int found = -1;
    const std::vector<std::string> text = screenText(BOTTOM);
    for (int r = 0; r < 24; r++) {
        if (text[r][0] != '>') continue;
        if (found >= 0) return -2;
        found = r;
    }
    return found;
}

bool showsMainMenu() {
    return screenRow(BOTTOM, 0) == padded("MAIN MENU") &&
           screenRow(BOTTOM, 4).substr(1, 9) == "Shut Down";
}

}  // namespace

TEST(StartUp, NoStorageShowsTheFatFailureAndEnds) {
    ASSERT_FALSE(setUpHost(HostSetup{.mount = false}));
    const MainRun run = runMain("X UP B");
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> text = screenText(BOTTOM);
    const std::vector<std::string> colours = screenColours(BOTTOM);
    EXPECT_EQ(text[0], padded("fatInitDefault()...Failed"));
    EXPECT_EQ(colours[0].substr(19, 6), "rrrrrr");
    EXPECT_EQ(text[3], padded("Okay - [A]"));
    EXPECT_EQ(colours[3].substr(0, 10), std::string(10, 'w'));
    for (const std::string& row : screenText(TOP)) EXPECT_EQ(row, padded(""));
}

TEST(StartUp, FindsTheProgramImage) {
    struct Case {
        const char* name;
        const char* imagePath;  // on the SD card; null: none
        std::string argv0;
        bool menu;
    };
    const std::vector<Case> cases = {
        {"root .dsi without arguments", "/Brindlewick.dsi", "", true},
        {"root .nds without arguments", "/Brindlewick.nds", "", true},
        {"own path from argv", "/apps/brindle.dsi", "sd:/apps/brindle.dsi", true},
        {"own path from argv, fixed names relative to the root", "/Brindlewick.dsi",
         "sd:/apps/brindle.dsi", true},
        {"elsewhere without arguments", "/apps/brindle.dsi", "", false},
        {"no image", nullptr, "", false},
        {"argv names a missing file", nullptr, "sd:/apps/brindle.dsi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCard sd;
        sd.makeDirectory("/apps");
        if (c.imagePath) putImage(sd, c.imagePath);
        ASSERT_TRUE(setUpHost(HostSetup{.sd = &sd, .argv0 = c.argv0, .mount = false}));
        const MainRun run = runMain("wait", c.argv0);
        if (c.menu) {
            EXPECT_FALSE(run.returned);
            EXPECT_TRUE(showsMainMenu());
        } else {
            EXPECT_FALSE(run.returned);  // the box waits for its answer
            EXPECT_EQ(screenRow(BOTTOM, 0), padded("nitroFSInit()...Failed"));
            EXPECT_EQ(screenColours(BOTTOM)[0].substr(16, 6), "rrrrrr");
            EXPECT_EQ(screenRow(BOTTOM, 3), padded("Okay - [A]"));
            EXPECT_EQ(screenRow(TOP, 0), padded(""));
        }
    }
}

TEST(StartUp, NitroFailureEndsOnAnyClosingButton) {
    for (const char* keys : {"A", "B", "START"}) {
        SCOPED_TRACE(keys);
        TempCard sd;
        ASSERT_TRUE(setUpHost(HostSetup{.sd = &sd, .mount = false}));
        const MainRun run = runMain(keys);
        EXPECT_TRUE(run.returned);
        EXPECT_EQ(run.status, 0);
    }
}

class MainMenu : public ::testing::Test {
protected:
    void SetUp() override {
        putImage(sd_, "/Brindlewick.dsi");
        ASSERT_TRUE(setUpHost(HostSetup{.sd = &sd_, .argv0 = "sd:/Brindlewick.dsi",
                                        .mount = false}));
    }
    MainRun run(const std::string& keys) { return runMain(keys, "sd:/Brindlewick.dsi"); }
    TempCard sd_;
};

TEST_F(MainMenu, BannerAndMenu) {
    EXPECT_FALSE(run("wait").returned);
    const std::vector<std::string> top = screenText(TOP);
    EXPECT_EQ(top[0], padded("   Brindlewick for Orrisfirm"));
    EXPECT_EQ(top[1], padded("   and flashcards"));
    EXPECT_EQ(top[2], padded(""));
    EXPECT_EQ(top[3], padded("version " BRINDLEWICK_VERSION));
    for (int r = 4; r < 21; r++) EXPECT_EQ(top[r], padded("")) << "row " << r;
    for (int r = 21; r < 24; r++) {
        EXPECT_NE(top[r][0], ' ') << "credit line on row " << r;
    }
    const std::vector<std::string> bottom = screenText(BOTTOM);
    EXPECT_EQ(bottom[0], padded("MAIN MENU"));
    EXPECT_EQ(screenColours(BOTTOM)[0].substr(0, 9), "ggggggggg");
    EXPECT_EQ(bottom[1], padded(""));
    EXPECT_EQ(bottom[2], padded("> Install"));
    EXPECT_EQ(bottom[3], padded(" Test"));
    EXPECT_EQ(bottom[4], padded(" Shut Down"));
    for (int r = 5; r < 24; r++) EXPECT_EQ(bottom[r], padded("")) << "row " << r;
}

TEST_F(MainMenu, CursorMovesWithoutWrapping) {
    struct Case {
        const char* keys;
        int row;
    };
    const std::vector<Case> cases = {
        {"wait", 2},          {"UP", 2},          {"DOWN", 3},         {"DOWN DOWN", 4},
        {"DOWN DOWN DOWN", 4}, {"RIGHT", 4},      {"RIGHT LEFT", 2},   {"DOWN UP", 2},
        {"B X", 2},           {"DOWN B X START", 3}, {"DOWN*4", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        SetUp();
        EXPECT_FALSE(run(c.keys).returned);
        EXPECT_EQ(cursorRow(), c.row);
        EXPECT_TRUE(showsMainMenu());
    }
}

TEST_F(MainMenu, ShutDownEnds) {
    for (const char* keys : {"RIGHT A", "DOWN DOWN A", "RIGHT+A", "DOWN+RIGHT+A"}) {
        SCOPED_TRACE(keys);
        SetUp();
        const MainRun r = run(keys);
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(MainMenu, CursorIsRememberedAfterEachScreen) {
    struct Case {
        const char* name;
        const char* keys;
        int row;
    };
    const std::vector<Case> cases = {
        {"back from Test", "DOWN A wait B wait", 3},
        {"back from Test with a direction and A together", "DOWN+A wait B wait", 3},
        {"back from the browser with B", "A wait B wait", 2},
        {"back from the browser with X", "A wait X wait", 2},
        {"Test after the browser", "A wait X DOWN A wait B wait", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_FALSE(run(c.keys).returned);
        EXPECT_TRUE(showsMainMenu());
        EXPECT_EQ(cursorRow(), c.row);
        // The banner comes back over whatever the screen left on top.
        EXPECT_EQ(screenRow(TOP, 0), padded("   Brindlewick for Orrisfirm"));
        EXPECT_EQ(screenRow(TOP, 3), padded("version " BRINDLEWICK_VERSION));
    }
}
