// Start-up and the main menu, run in-process: the mount failures, where the
// program image is found, the banner, the cursor and its memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "main.h"
#include "romwriter.h"
#include "test_support.h"

using testing_support::builtImage;
using testing_support::HostSetup;
using testing_support::runWithKeys;
using testing_support::screenColours;
using testing_support::screenText;
using testing_support::setUpHost;
using testing_support::TempCard;

int brindlewickMain(int argc, char** argv);
int hostAccess(const char* path, int mode);  // the system's access()

namespace {

// The argument of screenText and screenColours that picks the screen.
const bool TOP = true;
const bool BOTTOM = false;

// Fills a text up to the 32 columns of a screen row, so that a comparison also proves the rest of
// the row blank. The text must not be longer than 32, as the subtraction is unsigned.
std::string padded(const std::string& s) {
    return s + std::string(32 - s.size(), ' ');
}

// Both screens as one `dump` step of a script wrote them.
struct Screens {
    // One string per row. The colour rows hold one letter per column, so the same index finds a
    // character and its colour.
    std::vector<std::string> top, topColours, bottom, bottomColours;
};

// What one run of main left behind. The status stays -1 when main did not return, since it is set
// only from main's result.
struct MainRun {
    bool returned = false;  // main returned before the script ran out
    int status = -1;
    std::vector<Screens> dumps;
};

// Reads the dump line by line: a snapshot line starts a new entry, a section line picks the list
// that the following rows go to, and lines before the first section are dropped. A section line
// needs a snapshot line before it, because it uses the last entry.
std::vector<Screens> parseSnapshots(const std::string& text) {
    std::vector<Screens> snapshots;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string>* rows = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("== snapshot", 0) == 0) {
            snapshots.emplace_back();
            // Adding a snapshot can move the earlier ones in memory, so a pointer into the old
            // entry must not be kept.
            rows = nullptr;
        } else if (line == "-- top --") {
            rows = &snapshots.back().top;
        } else if (line == "-- top colours --") {
            rows = &snapshots.back().topColours;
        } else if (line == "-- bottom --") {
            rows = &snapshots.back().bottom;
        } else if (line == "-- bottom colours --") {
            rows = &snapshots.back().bottomColours;
        } else if (rows && line.size() >= 2) {
            // Each row comes with one framing character on either side, which is cut off: a line
            // of 34 characters gives the 32 of the screen. Blanks at the end of a row survive that
            // way.
            rows->push_back(line.substr(1, line.size() - 2));
        }
    }
    return snapshots;
}

// Runs the system's main with `argv0` (empty: no arguments) under `keys`.
// Scripts that check a screen mid-run `dump` it and then leave main, so that
// nothing is cut off while it holds memory.
MainRun runMain(const std::string& keys, const std::string& argv0 = "") {
    // main takes writable strings, so the path is copied into a buffer of its own and closed with
    // a zero. The null pointer after it ends the list, as argv requires.
    std::vector<char> arg(argv0.begin(), argv0.end());
    arg.push_back('\0');
    char* argv[] = {arg.data(), nullptr};
    char* dumped = nullptr;
    size_t dumpedSize = 0;
    // The stream grows its own buffer, and the pointer and size are dependable only after a flush
    // or close. That is why the dumps are parsed after fclose, and the buffer freed once it has
    // been copied into a string.
    FILE* out = open_memstream(&dumped, &dumpedSize);
    hostSetSnapshotOutput(out);
    MainRun run;
    run.returned = runWithKeys(keys, [&] {
        run.status = argv0.empty() ? brindlewickMain(0, nullptr) : brindlewickMain(1, argv);
    });
    // The host lets go of the stream before it is closed, so that no later dump writes to a closed
    // file.
    hostSetSnapshotOutput(nullptr);
    fclose(out);
    run.dumps = parseSnapshots(std::string(dumped, dumpedSize));
    free(dumped);
    return run;
}

void putImage(const TempCard& card, const std::string& cardPath) {
    card.write(cardPath, romwriter::readFile(builtImage("Brindlewick.dsi")));
}

// The row of the only ">" in column 0 of the lower screen, or -1 (-2 for
// more than one).
int cursorRow(const Screens& s) {
    // The two failure values differ from every real row, so a missing cursor and a doubled one
    // both fail a comparison with the expected row.
    int found = -1;
    for (int r = 0; r < static_cast<int>(s.bottom.size()); r++) {
        if (s.bottom[r][0] != '>') continue;
        if (found >= 0) return -2;
        found = r;
    }
    return found;
}

bool showsMainMenu(const Screens& s) {
    // The size is checked first, which keeps the row accesses after it in range. Column 0 of the
    // last entry is skipped because the cursor may stand there, so the answer is the same for
    // every cursor position.
    return s.bottom.size() == 24 && s.bottom[0] == padded("MAIN MENU") &&
           s.bottom[4].substr(1, 9) == "Shut Down";
}

// From anywhere in the main menu, RIGHT reaches "Shut Down".
const char* const SHUT_DOWN = " RIGHT A";

}  // namespace

TEST(StartUp, NoStorageShowsTheFatFailureAndEnds) {
    // Mounting is left to main, since that is the step under test; with no card given it has to
    // fail.
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
    const MainRun run = runMain("X UP B");
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.status, 0);
    // Read straight from the screens after main has ended: the message stays there, so this test
    // needs no dump.
    const std::vector<std::string> text = screenText(BOTTOM);
    const std::vector<std::string> colours = screenColours(BOTTOM);
    EXPECT_EQ(text[0], padded("fatInitDefault()...Failed"));
    // "fatInitDefault()..." takes 19 columns, so the six red ones are exactly the word "Failed".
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
    // The path in argv counts first, and a fixed name at the root serves when there is none or it
    // leads nowhere. An image elsewhere is not searched for: "/apps/brindle.dsi" is found only
    // when argv names it.
    const std::vector<Case> cases = {
        {"root .dsi without arguments", "/Brindlewick.dsi", "", true},
        {"root .nds without arguments", "/Brindlewick.nds", "", true},
        {"own path from argv", "/apps/brindle.dsi", "sd:/apps/brindle.dsi", true},
        {"own path missing, fixed name at the root", "/Brindlewick.dsi", "sd:/apps/brindle.dsi",
         true},
        {"elsewhere without arguments", "/apps/brindle.dsi", "", false},
        {"no image", nullptr, "", false},
        {"argv names a missing file", nullptr, "sd:/apps/brindle.dsi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, so that an image put there for one case cannot be found by the
        // next.
        TempCard sd;
        sd.makeDirectory("/apps");
        if (c.imagePath) putImage(sd, c.imagePath);
        ASSERT_TRUE(setUpHost(HostSetup{.sd = &sd, .argv0 = c.argv0, .mount = false}));
        // A closes the failure box; RIGHT A shuts the menu down.
        const MainRun run = runMain(std::string("wait dump") + SHUT_DOWN, c.argv0);
        EXPECT_TRUE(run.returned);
        EXPECT_EQ(run.status, 0);
        // Stops the test when there is no dump, as the next line takes the first one.
        ASSERT_EQ(run.dumps.size(), 1u);
        const Screens& s = run.dumps[0];
        if (c.menu) {
            EXPECT_TRUE(showsMainMenu(s));
            continue;
        }
        EXPECT_EQ(s.bottom[0], padded("nitroFSInit()...Failed"));
        // "nitroFSInit()..." is 16 columns long, so the red starts at column 16.
        EXPECT_EQ(s.bottomColours[0].substr(16, 6), "rrrrrr");
        EXPECT_EQ(s.bottom[3], padded("Okay - [A]"));
        EXPECT_EQ(s.top[0], padded(""));
    }
}

// An emulator that maps the program image into slot-2 memory lets the
// embedded filesystem mount without any card.
TEST(StartUp, StorageIsMountedBeforeTheEmbeddedFilesystem) {
    for (bool withCard : {false, true}) {
        SCOPED_TRACE(withCard ? "with a card" : "without storage");
        TempCard sd;
        // The image is in slot-2 memory in both rounds, so the card is the only difference between
        // them.
        ASSERT_TRUE(setUpHost(HostSetup{.sd = withCard ? &sd : nullptr, .mount = false}));
        const romwriter::Bytes image = romwriter::readFile(builtImage("Brindlewick.dsi"));
        hostSetEmulatorSignature("no$gba");
        hostSetSlot2Memory(image.data(), image.size());
        const MainRun run = runMain(std::string("wait dump") + SHUT_DOWN);
        EXPECT_TRUE(run.returned);
        ASSERT_EQ(run.dumps.size(), 1u);
        if (withCard) {
            EXPECT_TRUE(showsMainMenu(run.dumps[0]));
            // A file inside the embedded filesystem can be reached, which shows that it was
            // mounted and not just that the menu came up.
            EXPECT_EQ(hostAccess("nitro:/sdcard.nds", F_OK), 0);
        } else {
            EXPECT_EQ(run.dumps[0].bottom[0], padded("fatInitDefault()...Failed"));
            // Start-up stopped at the missing storage and did not go on to the embedded
            // filesystem, although its image was there to be found.
            EXPECT_NE(hostAccess("nitro:/sdcard.nds", F_OK), 0);
        }
    }
}

TEST(StartUp, NitroFailureEndsOnAnyClosingButton) {
    for (const char* keys : {"A", "B", "START"}) {
        SCOPED_TRACE(keys);
        TempCard sd;
        // The card mounts but holds no program image, and argv names none, so start-up gets past
        // the storage and fails at the embedded filesystem.
        ASSERT_TRUE(setUpHost(HostSetup{.sd = &sd, .mount = false}));
        const MainRun run = runMain(keys);
        EXPECT_TRUE(run.returned);
        EXPECT_EQ(run.status, 0);
    }
}

// The image lies at the very path that argv names, so each run gets past start-up and into the
// menu. Tests that loop over cases call SetUp again, so that each case starts from a newly set up
// host.
class MainMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        putImage(sd_, "/Brindlewick.dsi");
        ASSERT_TRUE(
            setUpHost(HostSetup{.sd = &sd_, .argv0 = "sd:/Brindlewick.dsi", .mount = false}));
    }
    MainRun run(const std::string& keys) { return runMain(keys, "sd:/Brindlewick.dsi"); }
    TempCard sd_;
};

TEST_F(MainMenu, BannerAndMenu) {
    const MainRun r = run(std::string("wait dump") + SHUT_DOWN);
    ASSERT_EQ(r.dumps.size(), 1u);
    const std::vector<std::string>& top = r.dumps[0].top;
    EXPECT_EQ(top[0], padded("   Brindlewick for Orrisfirm"));
    EXPECT_EQ(top[1], padded("   and flashcards"));
    EXPECT_EQ(top[2], padded(""));
    EXPECT_EQ(top[3], padded("version " BRINDLEWICK_VERSION));
    for (int row = 4; row < 21; row++) EXPECT_EQ(top[row], padded("")) << "row " << row;
    for (int row = 21; row < 24; row++) {
        // Only the first column is looked at, so the wording of the credits is free to change.
        EXPECT_NE(top[row][0], ' ') << "credit line on row " << row;
    }
    const std::vector<std::string>& bottom = r.dumps[0].bottom;
    EXPECT_EQ(bottom[0], padded("MAIN MENU"));
    EXPECT_EQ(r.dumps[0].bottomColours[0].substr(0, 9), "ggggggggg");
    EXPECT_EQ(bottom[1], padded(""));
    EXPECT_EQ(bottom[2], padded(">Install"));
    EXPECT_EQ(bottom[3], padded(" Test"));
    EXPECT_EQ(bottom[4], padded(" Shut Down"));
    for (int row = 5; row < 24; row++) EXPECT_EQ(bottom[row], padded("")) << "row " << row;
}

TEST_F(MainMenu, CursorMovesWithoutWrapping) {
    struct Case {
        const char* keys;
        int row;
    };
    // The entries are on rows 2 to 4. UP on the first and a third DOWN on the last stay put, while
    // RIGHT and LEFT go to the two ends. "DOWN*4" ends where a single DOWN does, on row 3, whereas
    // separate presses go on to row 4.
    const std::vector<Case> cases = {
        {"wait", 2},
        {"UP", 2},
        {"DOWN", 3},
        {"DOWN DOWN", 4},
        {"DOWN DOWN DOWN", 4},
        {"RIGHT", 4},
        {"RIGHT LEFT", 2},
        {"DOWN UP", 2},
        {"B X", 2},
        {"DOWN*4", 3},
        {"DOWN B X START", 3},
        {"DOWN Y L R SELECT", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        SetUp();
        // The dump is taken before the shut-down keys, which move the cursor themselves.
        const MainRun r = run(std::string(c.keys) + " dump" + SHUT_DOWN);
        EXPECT_TRUE(r.returned);
        ASSERT_EQ(r.dumps.size(), 1u);
        EXPECT_TRUE(showsMainMenu(r.dumps[0]));
        EXPECT_EQ(cursorRow(r.dumps[0]), c.row);
    }
}

TEST_F(MainMenu, ShutDownEnds) {
    // With "RIGHT+A" the move has to count before the A: taken the other way round, A would open
    // the entry on row 2 and main would not end.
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
    // A menu that forgot its cursor would come back on row 2, so it is the cases expecting row 3
    // that show the memory. In the last one the cursor returns to row 2 after the browser, goes
    // down to 3, and is found there again after Test.
    const std::vector<Case> cases = {
        {"back from Test", "DOWN A wait B wait", 3},
        {"back from Test, direction and A together", "DOWN+A wait B wait", 3},
        {"back from the browser with B", "A wait B wait", 2},
        {"back from the browser with X", "A wait X wait", 2},
        {"Test after the browser", "A wait X DOWN A wait B wait", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const MainRun r = run(std::string(c.keys) + " dump" + SHUT_DOWN);
        EXPECT_TRUE(r.returned);
        ASSERT_EQ(r.dumps.size(), 1u);
        const Screens& s = r.dumps[0];
        EXPECT_TRUE(showsMainMenu(s));
        EXPECT_EQ(cursorRow(s), c.row);
        // The banner comes back over whatever the other screen left on top.
        EXPECT_EQ(s.top[0], padded("   Brindlewick for Orrisfirm"));
        EXPECT_EQ(s.top[3], padded("version " BRINDLEWICK_VERSION));
    }
}
