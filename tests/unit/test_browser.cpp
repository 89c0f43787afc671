// The file browser driven by key scripts on cards built in code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_browser_journeys.h"

using namespace browser_journeys;
using namespace testing_support;
using romwriter::BannerSpec;
using romwriter::Bytes;
using romwriter::RomSpec;

namespace {

// Expects rows that trimmedRows has already trimmed: a row of spaces is not an empty string and
// would count as text. An empty list is blank too.
bool blank(const std::vector<std::string>& rows) {
    return std::all_of(rows.begin(), rows.end(), [](const std::string& r) { return r.empty(); });
}

class Browser : public ::testing::Test {
  protected:
    TempCard card;

    // A fatal assertion inside startOn ends only startOn, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start(bool dsi = true) { startOn(card, dsi); }
};

// ---------------------------------------------------------------- paging

TEST_F(Browser, PagesOfTwentyWithMarkers) {
    struct Case {
        const char* name;
        int entries;
        std::string keys;
        size_t shown;
        int cursor;
        bool up, down;
    };
    const std::vector<Case> cases = {
        {"twenty fit on one page", 20, "", 20, 0, false, false},
        {"a twenty-first makes a second page", 21, "", 20, 0, false, true},
        {"DOWN on the 20th entry opens page 1", 21, repeat("DOWN", 20), 1, 0, true, false},
        {"UP on page 1's first entry returns to the 20th", 21, repeat("DOWN", 20) + "UP", 20, 19,
         false, true},
        {"LEFT on page 1's first entry returns to the 20th", 21, "RIGHT RIGHT LEFT", 20, 19, false,
         true},
        {"RIGHT on a full last page stops on its last entry", 40, repeat("RIGHT", 5), 20, 19, true,
         false},
        {"RIGHT on a short last page stops on its last entry", 41, repeat("RIGHT", 5), 1, 0, true,
         false},
        {"UP and LEFT stop on the first page's first entry", 21, "UP LEFT", 20, 0, false, true},
        {"DOWN stops on the last page's last entry", 3, repeat("DOWN", 4), 3, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCard on;
        for (int i = 0; i < c.entries; i++)
            on.write("/game" + std::to_string(100 + i) + ".nds", gameImage("Game"));
        ASSERT_NO_FATAL_FAILURE(startOn(on));
        ASSERT_FALSE(browse(c.keys));
        const Page page = readPage();
        EXPECT_EQ(page.header, "/");
        EXPECT_EQ(page.labels.size(), c.shown);
        EXPECT_EQ(page.cursor, c.cursor);
        EXPECT_EQ(page.up, c.up);
        EXPECT_EQ(page.down, c.down);
    }
}

TEST_F(Browser, EveryQualifyingEntryIsOnExactlyOnePage) {
    // Files and directories interleaved with names that are not listed: only
    // listed entries count towards a page.
    std::set<std::string> expected;
    // Gives 15 directories, 30 images and 45 text files. The 45 listed entries make pages of 20,
    // 20 and 5; counting the text files as well would shift the page limits.
    for (int i = 0; i < 45; i++) {
        const std::string name = "entry" + std::to_string(100 + i);
        if (i % 3 == 0) {
            card.makeDirectory("/" + name);
            expected.insert("[" + name + "]");
        } else {
            card.write("/" + name + ".nds", gameImage("Game"));
            expected.insert(name + ".nds");
        }
        card.write("/" + name + ".txt", std::string("not a game"));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    // A multiset keeps duplicates, so an entry drawn on two pages raises the size above 45. The
    // comparison as a set below would hide that, but finds a wrong or missing name.
    std::multiset<std::string> seen;
    for (const char* keys : {"", "RIGHT RIGHT", "RIGHT RIGHT RIGHT RIGHT"}) {
        SCOPED_TRACE(keys);
        browse(keys);
        const Page page = readPage();
        seen.insert(page.labels.begin(), page.labels.end());
    }
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

// ---------------------------------------------------------------- names

TEST_F(Browser, ListsGameImagesByCaseExactSubstringAndEveryDirectory) {
    struct Case {
        const char* name;
        bool directory;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"README.txt", false, false}, {"game.sav", false, false}, {"x.DSI", false, true},
        {"y.ids", false, true},       {"z.Nds", false, false},    {"game.nds.bak", false, true},
        {"a.app", false, true},       {"b.NDS", false, true},     {"c.APP", false, true},
        {"d.IDS", false, true},       {"e.dsi", false, true},     {"nds", false, false},
        {"f.Dsi", false, false},      {"saves.txt", true, true},  {"empty", true, true},
        {"v1.2 b.nds", false, true},  {"g.n.ds", false, false},   {"h..IDS", false, true},
        {"i.nd", false, false},
    };
    for (const Case& c : cases) {
        if (c.directory)
            card.makeDirectory(std::string("/") + c.name);
        else
            card.write(std::string("/") + c.name, gameImage("Game"));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    browse("");
    const Page page = readPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = c.directory ? std::string("[") + c.name + "]" : c.name;
        const bool found =
            std::find(page.labels.begin(), page.labels.end(), shown) != page.labels.end();
        EXPECT_EQ(found, c.listed);
    }
    EXPECT_EQ(std::count(page.labels.begin(), page.labels.end(), "[.]"), 0);
    EXPECT_EQ(std::count(page.labels.begin(), page.labels.end(), "[..]"), 0);
    const auto listed =
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.listed; });
    EXPECT_EQ(page.labels.size(), size_t(listed));
}

// ---------------------------------------------------------------- going in and out

TEST_F(Browser, BGoesUpToPageZeroAndLeavesAtTheRoot) {
    card.write("/games/nds/deep.nds", gameImage("Deep"));
    for (int i = 0; i < 24; i++)
        card.write("/games/game" + std::to_string(100 + i) + ".nds", gameImage("Game"));
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string toNds = keysTo("[nds]", "A") + " A";

    struct Case {
        const char* name;
        std::string keys;
        bool left;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"A opens the directory", toNds, false, "/games/nds"},
        {"B goes up one level", toNds + " B", false, "/games"},
        {"B again shows the root", toNds + " B B", false, "/"},
        {"B at the root leaves", toNds + " B B B", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(browse(c.keys), c.left);
        if (c.left) continue;
        const Page page = readPage();
        EXPECT_EQ(page.header, c.header);
        EXPECT_EQ(page.cursor, 0) << "going up lands on the first entry";
        EXPECT_FALSE(page.up) << "going up lands on page 0";
    }
    ASSERT_FALSE(visit(""));
    EXPECT_EQ(readPage().header, "/") << "the next visit opens at the root";
}

// After the first browse the test uses visit throughout, because browse would climb to the root
// and lose the directory under test.
TEST_F(Browser, XLeavesAndTheNextVisitOpensTheSameDirectory) {
    card.write("/games/lantern.nds", gameImage("Lantern"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(browse("A X"));
    ASSERT_FALSE(visit(""));
    EXPECT_EQ(readPage().header, "/games");
    EXPECT_EQ(readPage().labels, std::vector<std::string>{"lantern.nds"});
    ASSERT_TRUE(visit("X"));
    // The first B goes up to the root and the second leaves there, so the directory remembered now
    // is the root.
    ASSERT_TRUE(visit("B B"));
    ASSERT_FALSE(visit(""));
    EXPECT_EQ(readPage().header, "/");
}

TEST_F(Browser, LongDirectoryNameIsCutOnScreenButEnteredWhole) {
    const std::string name = "a-directory-name-of-forty-characters-xyz";
    ASSERT_EQ(name.size(), 40u);
    card.write("/" + name + "/inner.nds", gameImage("Inner"));
    ASSERT_NO_FATAL_FAILURE(start());
    browse("");
    // Of the 32 columns, column 0 holds the cursor and column 31 a page marker. That leaves 30 for
    // the label, and the two brackets leave 28 for the name.
    EXPECT_EQ(trimmedRows(false)[2], ">[" + name.substr(0, 28) + "]");
    browse("A");
    const Page page = readPage();
    // The path has 41 characters and the header shows its last 30, hence the start at 11.
    EXPECT_EQ(page.header, ("/" + name).substr(11));
    EXPECT_EQ(page.labels, std::vector<std::string>{"inner.nds"});
}

TEST_F(Browser, DirectoryWhosePathWouldNotFitIsRefused) {
    // currentDir holds 511 characters: "/" + 250 + "/" + 250 is 502, so a
    // name of 8 fits and a name of 9 does not.
    const std::string base = "/" + std::string(250, 'a') + "/" + std::string(250, 'b');
    const std::string fits = std::string(8, 'c');
    const std::string tooLong = std::string(9, 'd');
    card.write(base + "/" + fits + "/inside.nds", gameImage("Inside"));
    card.write(base + "/" + tooLong + "/unreachable.nds", gameImage("Unreachable"));
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string toBase = "A A";

    // The two directories may be listed in either order, so keysTo finds the one that fits. Each A
    // of toBase enters the sole entry of its level.
    browse(keysTo("[" + fits + "]", toBase) + " A");
    Page page = readPage();
    EXPECT_EQ(page.header, (base + "/" + fits).substr(511 - 30));
    EXPECT_EQ(page.labels, std::vector<std::string>{"inside.nds"});

    const std::string toLong = keysTo("[" + tooLong + "]", toBase);
    browse(toLong + " A");
    const std::vector<std::string> message = trimmedRows(false);
    EXPECT_EQ(message[0], "Folder path too long to open.");
    EXPECT_NE(std::find(message.begin(), message.end(), "Okay - [A]"), message.end());

    // The extra A answers the message. Afterwards the header must show the last 30 of the 502
    // characters of base, and the cursor must still mark the refused directory.
    browse(toLong + " A A");
    page = readPage();
    EXPECT_EQ(page.header, base.substr(base.size() - 30)) << "the browser stays where it was";
    ASSERT_EQ(page.labels.size(), 2u);
    ASSERT_GE(page.cursor, 0);
    EXPECT_EQ(page.labels[page.cursor], "[" + tooLong + "]");
}

// The browser remembers /games while the directory vanishes between two visits, so the next visit
// opens on a directory that no longer exists.
TEST_F(Browser, DirectoryThatCannotBeOpenedIsAnEmptyPage) {
    card.write("/games/lantern.nds", gameImage("Lantern", "LANTERN"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(browse("A"));
    const std::vector<std::string> details = trimmedRows(true);
    ASSERT_EQ(details[0], "Lantern");
    std::filesystem::remove_all(card.hostPath("/games"));

    struct Case {
        const char* name;
        std::string keys;
    };
    const std::vector<Case> cases = {
        {"the header and Back", ""},
        {"A is ignored", "A"},
        {"DOWN then A are ignored", "DOWN A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // visit keeps /games as the directory to open; its closing X leaves without going up, so
        // the following case finds the same empty page.
        ASSERT_FALSE(visit(c.keys));
        const Page page = readPage();
        EXPECT_EQ(page.header, "/games");
        EXPECT_TRUE(page.empty);
        // Back - [B] starts in column 0, where an entry would have its cursor, so the untrimmed
        // row is looked at.
        EXPECT_EQ(shownRows(false)[2][0], 'B') << "no cursor on an empty page";
        EXPECT_EQ(trimmedRows(true), details) << "the upper screen keeps what it showed";
    }
    ASSERT_FALSE(visit("B"));
    EXPECT_EQ(readPage().header, "/");
}

TEST_F(Browser, DirectoryWithoutReadPermissionIsAnEmptyPage) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    card.write("/locked/inside.nds", gameImage("Inside"));
    std::filesystem::permissions(card.hostPath("/locked"), std::filesystem::perms::none);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(browse("A"));
    const Page page = readPage();
    EXPECT_EQ(page.header, "/locked");
    EXPECT_TRUE(page.empty);
    ASSERT_FALSE(visit("B"));
    EXPECT_EQ(readPage().labels, std::vector<std::string>{"[locked]"});
}

// ---------------------------------------------------------------- details and actions

TEST_F(Browser, UpperScreenShowsTheHighlightedImage) {
    card.write("/lantern.nds", gameImage("Pocket Lantern\nA tiny torch\nby Marrow Owl",
                                         "POCKETLANTRN", "ZPLA", 1024 * 1024));
    card.makeDirectory("/games");
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* keys : {"", "DOWN", "DOWN UP"}) {
        SCOPED_TRACE(keys);
        browse(keys);
        const Page page = readPage();
        ASSERT_GE(page.cursor, 0);
        const std::vector<std::string> top = trimmedRows(true);
        if (page.labels[page.cursor] == "[games]") {
            EXPECT_TRUE(blank(top));
            continue;
        }
        const std::vector<std::string> expected = {
            "Pocket Lantern", "A tiny torch",        "by Marrow Owl",   "",
            "Size: 1.00MB",   "Label: POCKETLANTRN", "Game Code: ZPLA", "",
            "/lantern.nds",
        };
        EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + expected.size()), expected);
        EXPECT_TRUE(blank(std::vector<std::string>(top.begin() + expected.size(), top.end())));
    }
}

// A game without a banner shows its file name in the title's place; one
// whose banner lies outside the file says it could not be read.
TEST_F(Browser, UpperScreenForGamesWithoutAReadableBanner) {
    RomSpec none;
    none.gameTitle = "HOMEBREW";
    none.bannerAtZero = true;
    none.minimumSize = 0x8000;
    RomSpec far;
    far.banner.reset();
    far.bannerOffset = 0x40000;
    struct Case {
        const char* file;
        RomSpec spec;
        std::vector<std::string> top;
    };
    const std::vector<Case> cases = {
        {"/my homebrew.nds",
         none,
         {"my homebrew.nds", "", "Size: 32.00KB", "Label: HOMEBREW", "Game Code: ####", "",
          "/my homebrew.nds"}},
        {"/far.nds", far, {"Could not read banner."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempCard on;
        on.write(c.file, romwriter::buildRom(c.spec));
        ASSERT_NO_FATAL_FAILURE(startOn(on));
        ASSERT_FALSE(browse(""));
        const std::vector<std::string> top = trimmedRows(true);
        EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + c.top.size()), c.top);
        EXPECT_TRUE(blank(std::vector<std::string>(top.begin() + c.top.size(), top.end())));
    }
}

TEST_F(Browser, ActionMenuOffersRandomizeOnlyInDSiMode) {
    struct Case {
        const char* name;
        bool dsi;
        std::string keys;
        std::vector<std::string> rows;  // lower screen rows 0 to 4
    };
    const std::vector<std::string> list = {"/", "", ">solo.nds", "", ""};
    const std::vector<Case> cases = {
        {"DS: two actions", false, "A", {"", "", ">Install", " Back - [B]", ""}},
        {"DSi: three actions",
         true,
         "A",
         {"", "", ">Install", " Randomize TID and install", " Back - [B]"}},
        {"DS: A on Back closes it", false, "A DOWN A", list},
        {"DS: B closes it", false, "A B", list},
        {"DSi: A on Back closes it", true, "A DOWN DOWN A", list},
        {"DSi: B closes it", true, "A DOWN B", list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCard on;
        on.write("/solo.nds", gameImage("Solo", "SOLO", "ZSOA"));
        ASSERT_NO_FATAL_FAILURE(startOn(on, c.dsi));
        ASSERT_FALSE(browse(c.keys));
        const std::vector<std::string> rows = trimmedRows(false);
        EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5), c.rows);
        EXPECT_EQ(trimmedRows(true)[0], "Solo") << "the upper screen keeps the chosen file";
    }
}

TEST_F(Browser, ActionsStartTheInstallationOfTheFullPath) {
    struct Case {
        const char* name;
        bool dsi;
        std::string keys;
    };
    const std::vector<Case> cases = {
        {"DS: Install", false, "A A A"},
        {"DSi: Install", true, "A A A"},
        {"DSi: Randomize TID and install", true, "A A DOWN A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCard on;
        on.write("/games/solo.nds", gameImage("Solo", "SOLO", "ZSOA"));
        ASSERT_NO_FATAL_FAILURE(startOn(on, c.dsi));
        ASSERT_FALSE(browse(c.keys));
        const std::vector<std::string> rows = trimmedRows(false);
        EXPECT_EQ(rows[0], "Are you sure you want to install");
        EXPECT_EQ(rows[2], "/games/solo.nds")
            << "the question fills row 0, so the path wraps to row 2";
    }
}

// ---------------------------------------------------------------- a whole run

// The snapshots' lower screens, each as 24 rows without the frame.
std::vector<std::vector<std::string>> lowerScreens(const std::string& dump) {
    std::vector<std::vector<std::string>> screens;
    size_t at = 0;
    while ((at = dump.find("-- bottom --\n", at)) != std::string::npos) {
        // 13 is the length of the heading with its newline, so at now stands on the first row.
        at += 13;
        std::vector<std::string> rows;
        for (int row = 0; row < 24; row++) {
            // Needs 24 complete lines after the heading, with a frame character at both ends of
            // each; those two are cut off below.
            const size_t end = dump.find('\n', at);
            std::string line = dump.substr(at, end - at);
            rows.push_back(trimRight(line.substr(1, line.size() - 2)));
            at = end + 1;
        }
        screens.push_back(rows);
    }
    return screens;
}

bool shows(const std::vector<std::string>& rows, const std::string& text) {
    return std::find(rows.begin(), rows.end(), text) != rows.end();
}

TEST(BrowserJourney, StartUpToInstalledTitleAndBack) {
    const std::string image = builtImage("Brindlewick.dsi");
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "no program image built";
    TempCard sd;
    sd.write("/Brindlewick.dsi", romwriter::readFile(image));
    sd.write("/roms/orbit-paint.nds",
             gameImage("Orbit Paint\nDraw with planets", "ORBITPAINT", "ZOPA"));

    // Where the root lists /roms.
    LauncherResult first =
        runLauncher({"--sd", sd.path(), "--keys", "A", "--", "sd:/Brindlewick.dsi"});
    ASSERT_EQ(first.status, 2) << first.err;
    const std::vector<std::string> root = lowerScreens(first.out).back();
    const auto roms = std::find_if(root.begin(), root.end(), [](const std::string& r) {
        return r.size() > 1 && r.substr(1) == "[roms]";
    });
    ASSERT_NE(roms, root.end());
    const int downs = int(roms - root.begin()) - 2;

    const std::string keys = "A " + repeat("DOWN", downs) +
                             "A A dump "     // the action menu
                             "A dump "       // the question
                             "A dump "       // the finished installation
                             "B dump "       // back in the list
                             "B B dump "     // the main menu
                             "DOWN DOWN A";  // Shut Down
    LauncherResult run =
        runLauncher({"--sd", sd.path(), "--keys", keys, "--", "sd:/Brindlewick.dsi"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto screens = lowerScreens(run.out);
    ASSERT_GE(screens.size(), 5u);
    EXPECT_EQ(screens[0][2], ">Install");
    EXPECT_EQ(screens[0][3], " Randomize TID and install");
    EXPECT_EQ(screens[1][0], "Are you sure you want to install");
    EXPECT_EQ(screens[1][2], "/roms/orbit-paint.nds");
    EXPECT_TRUE(shows(screens[2], "Installation complete.")) << run.out;
    EXPECT_TRUE(shows(screens[2], "Back - [B]"));
    EXPECT_EQ(screens[3][0], "/roms");
    EXPECT_EQ(screens[3][2], ">orbit-paint.nds");
    EXPECT_EQ(screens[4][0], "MAIN MENU");

    const std::string content = "/title/00030004/5a4f5041/content/";
    ASSERT_TRUE(sd.exists(content + "00000000.app"));
    ASSERT_TRUE(sd.exists(content + "title.tmd"));
    const Bytes app = sd.read(content + "00000000.app");
    ASSERT_GE(app.size(), size_t(DSI_HEADER_SIZE));
    EXPECT_EQ(std::string(app.begin() + 0x0C, app.begin() + 0x10), "ZOPA");
    EXPECT_EQ(std::string(app.begin(), app.begin() + 10), "ORBITPAINT");
    EXPECT_EQ(sd.read(content + "title.tmd").size(), size_t(520));
}

}  // namespace
