// Key scripts: grammar, sampling, dumps, the script's end; terminal presses;
// the snapshot format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main.h"
#include "test_support.h"
// The host's routed calls, which this test drives directly.
#include "host_calls.h"

using namespace testing_support;

namespace {

// Starts a test from a freshly set up host. Only `mount` departs from the HostSetup defaults, as
// the tests here work with screens and keys and not with files.
void setUpScreens() {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
}

// The held set of every frame until the script runs out, as a system loop
// that waits, then samples, would see it.
std::vector<u32> heldPerFrame(const std::string& script) {
    // The vector lives outside the body, so the sets gathered so far survive when the end of the
    // script cuts the body off.
    std::vector<u32> frames;
    bool returned = runWithKeys(script, [&] {
        // The bound turns a script that never ends into a failure instead of a hang: the body
        // would then return by itself. The sample past the last step does not come back, so "A"
        // gives two entries, the press and its release, and no third.
        for (int i = 0; i < 100; i++) {
            swiWaitForVBlank();
            scanKeys();
            frames.push_back(keysHeld());
        }
    });
    EXPECT_FALSE(returned) << "the script should end within 100 frames";
    return frames;
}

// Snapshots written while `body` runs.
std::string captureSnapshots(const std::function<void()>& body) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    hostSetSnapshotOutput(out);
    body();
    // Detach the stream before it is closed, so that no later snapshot goes to a closed file.
    hostSetSnapshotOutput(nullptr);
    // open_memstream settles `text` and `size` on a flush or close, so the string can only be
    // built after this. The buffer is then the caller's to free.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

}  // namespace

TEST(KeyScript, Grammar) {
    struct Case {
        const char* script;
        std::vector<u32> frames;
        int dumps = 0;
    };
    // A key token holds its keys for one frame, or for N with *N, and then adds a released frame:
    // "A*3" gives A, A, A, 0. A wait adds only empty frames, so "WAIT:2 b" gives 0, 0, B, 0. A
    // dump takes no frame. Blanks, tabs, line ends and commas separate tokens in any mix, and #
    // hides the rest of its line even when it directly follows a token.
    const std::vector<Case> cases = {
        {"A", {KEY_A, 0}},
        {"a", {KEY_A, 0}},
        {"Start", {KEY_START, 0}},
        {"A A", {KEY_A, 0, KEY_A, 0}},
        {"DOWN+A", {KEY_DOWN | KEY_A, 0}},
        {"select+START+b", {KEY_SELECT | KEY_START | KEY_B, 0}},
        {"A*3", {KEY_A, KEY_A, KEY_A, 0}},
        {"down+a*2", {KEY_DOWN | KEY_A, KEY_DOWN | KEY_A, 0}},
        {"A*1", {KEY_A, 0}},
        {"wait", {0}},
        {"wait:3", {0, 0, 0}},
        {"WAIT:2 b", {0, 0, KEY_B, 0}},
        {"A,B\tX\nY\r\nL , R", {KEY_A, 0, KEY_B, 0, KEY_X, 0, KEY_Y, 0, KEY_L, 0, KEY_R, 0}},
        {"UP DOWN LEFT RIGHT", {KEY_UP, 0, KEY_DOWN, 0, KEY_LEFT, 0, KEY_RIGHT, 0}},
        {"A # B is a comment\nX", {KEY_A, 0, KEY_X, 0}},
        {"A#B\nX", {KEY_A, 0, KEY_X, 0}},
        {"# nothing but a comment", {}},
        {"", {}},
        {" ,\n\t, ", {}},
        {"dump A dump", {KEY_A, 0}, 2},
        {"DUMP dump", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("script \"") + c.script + "\"");
        setUpScreens();
        std::string dumps = captureSnapshots([&] { EXPECT_EQ(heldPerFrame(c.script), c.frames); });
        EXPECT_EQ(count(dumps, "== snapshot"), c.dumps);
    }
}

TEST(KeyScript, BadTokensAreNamed) {
    // Some of these sit right beside accepted values: A*1 and wait:1000000 load in other tests,
    // while A*0 and A*1000001 must be refused.
    const std::vector<std::string> bad = {
        "C",      "A+",    "+A",        "A++B",   "A+Q",    "A*0",   "A*",
        "A*x",    "A*-1",  "A*1000001", "A*3*4",  "wait:0", "wait:", "wait:-1",
        "wait:x", "waitx", "dumps",     "wait*2", "START+", "\xe9",  "A:2",
    };
    for (const std::string& token : bad) {
        SCOPED_TRACE("token \"" + token + "\"");
        hostReset();
        // "A" is two steps, its press and its release, while "B X" would be four, so the count at
        // the end of the loop tells which script is loaded.
        ASSERT_TRUE(hostLoadKeyScript("A", nullptr));
        std::string error;
        EXPECT_FALSE(hostLoadKeyScript("B " + token + " X", &error));
        // A lone byte 0xE9 is not valid UTF-8, so the message must spell it as the four characters
        // \xE9. The other tokens are quoted as they are.
        std::string quoted = token == "\xe9" ? "'\\xE9'" : "'" + token + "'";
        EXPECT_NE(error.find(quoted), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(hostScriptStepsLeft(), 2) << "a bad script leaves the loaded one in place";
    }
}

TEST(KeyScript, LongBadTokenIsQuotedShort) {
    std::string error;
    EXPECT_FALSE(hostLoadKeyScript(std::string(5000, 'Q'), &error));
    EXPECT_LT(error.size(), 100u);
    EXPECT_NE(error.find("QQQ..."), std::string::npos) << error;
}

TEST(KeyScript, StepsLeft) {
    hostReset();
    ASSERT_TRUE(hostLoadKeyScript("A*3 dump wait:2 B", nullptr));
    // "A*3" is three held frames and a release, the dump costs nothing, and "wait:2" and "B" are
    // two each: 8 in all. The two samples below leave 6.
    EXPECT_EQ(hostScriptStepsLeft(), 4 + 2 + 2);
    swiWaitForVBlank();
    scanKeys();
    swiWaitForVBlank();
    scanKeys();
    EXPECT_EQ(hostScriptStepsLeft(), 6);
    // Loading replaces what was left of the first script, so its 6 steps are not added. The total
    // may pass the largest count a single token takes.
    ASSERT_TRUE(hostLoadKeyScript("wait:1000000 wait:1000000", nullptr));
    EXPECT_EQ(hostScriptStepsLeft(), 2000000);
}

TEST(KeyScript, NewlyPressed) {
    setUpScreens();
    std::vector<u32> down;
    runWithKeys("A*2 A B+A", [&] {
        // The loop has no exit of its own: the sample past the end of the script leaves it.
        for (;;) {
            swiWaitForVBlank();
            scanKeys();
            down.push_back(keysDown());
        }
    });
    // A held twice is pressed once; B joins a fresh A in the last press.
    EXPECT_EQ(down, (std::vector<u32>{KEY_A, 0, 0, KEY_A, 0, KEY_B | KEY_A, 0}));
}

// Only the first sample after a vertical blank takes a step. A second one in the same frame sees
// the same held set, compares it with itself and so finds nothing newly pressed.
TEST(KeyScript, SampleWithoutVBlankKeepsTheHeldSet) {
    setUpScreens();
    runWithKeys("A B", [&] {
        swiWaitForVBlank();
        scanKeys();
        EXPECT_EQ(keysDown(), KEY_A);
        scanKeys();  // the extra sample a dialog takes before it returns
        EXPECT_EQ(keysHeld(), KEY_A);
        EXPECT_EQ(keysDown(), 0u) << "nothing is newly pressed in the same frame";
        EXPECT_EQ(hostScriptStepsLeft(), 3) << "and no step is taken";
        swiWaitForVBlank();
        scanKeys();
        EXPECT_EQ(keysHeld(), 0u);
        swiWaitForVBlank();
        scanKeys();
        EXPECT_EQ(keysDown(), KEY_B);
    });
}

TEST(KeyScript, FramesWithoutSamplesTakeNoStep) {
    setUpScreens();
    runWithKeys("A", [&] {
        // However many blanks pass between samples, the next sample takes one step, so a long wait
        // cannot swallow a press.
        for (int i = 0; i < 10; i++) swiWaitForVBlank();  // a copy's progress waits
        EXPECT_EQ(hostScriptStepsLeft(), 2);
        scanKeys();
        EXPECT_EQ(keysDown(), KEY_A);
    });
}

TEST(KeyScript, EndOfScriptStopsTheBody) {
    setUpScreens();
    int samples = 0;
    // "A wait" is a press, a release and an empty frame: three steps. The fourth scanKeys does not
    // return, so the increment after it is not reached.
    EXPECT_FALSE(runWithKeys("A wait", [&] {
        for (;;) {
            swiWaitForVBlank();
            scanKeys();
            samples++;
        }
    }));
    EXPECT_EQ(samples, 3) << "the sample past the end never returns";
    // One sample leaves the release step unused, so the body finishes before the script does.
    EXPECT_TRUE(runWithKeys("A", [&] {
        swiWaitForVBlank();
        scanKeys();
    })) << "a body that returns by itself";
}

TEST(KeyScript, DumpIsWrittenWhenTheScriptReachesIt) {
    setUpScreens();
    std::string dumps = captureSnapshots([] {
        // A dump is written inside the sample that reaches it and shows what was printed before
        // that scanKeys. " two" is printed after the release, so only the second dump may hold it.
        runWithKeys("dump A dump", [] {
            hostPrintf("one");
            swiWaitForVBlank();
            scanKeys();  // first dump, then A
            swiWaitForVBlank();
            scanKeys();  // release
            hostPrintf(" two");
            swiWaitForVBlank();
            scanKeys();  // second dump, then the end
        });
    });
    EXPECT_EQ(count(dumps, "== snapshot"), 2) << "runWithKeys's end writes no final snapshot";
    size_t second = dumps.find("== snapshot 2 ==");
    ASSERT_NE(second, std::string::npos);
    std::string first = dumps.substr(0, second);
    EXPECT_NE(first.find("|one "), std::string::npos) << first;
    EXPECT_EQ(first.find("two"), std::string::npos);
    EXPECT_NE(dumps.find("|one two ", second), std::string::npos);
}

TEST(KeyScript, DefaultEndWritesTheFinalSnapshotAndExitsWithTwo) {
    // No runWithKeys is there to stop at the end of the script, so the first sample of an empty
    // script exits the process. EXPECT_EXIT runs the block in a child process, and the empty
    // pattern accepts any error output.
    EXPECT_EXIT(
        {
            setUpScreens();
            hostPrintf("last words");
            hostLoadKeyScript("", nullptr);
            swiWaitForVBlank();
            scanKeys();
        },
        testing::ExitedWithCode(2), "");
}

TEST(TerminalKeys, PressIsHeldForOneSample) {
    setUpScreens();
    hostPressKeys(KEY_X | KEY_UP);
    swiWaitForVBlank();
    scanKeys();
    EXPECT_EQ(keysDown(), KEY_X | KEY_UP);
    scanKeys();
    EXPECT_EQ(keysHeld(), KEY_X | KEY_UP) << "held until the next frame's sample";
    EXPECT_EQ(keysDown(), 0u);
    swiWaitForVBlank();
    scanKeys();
    EXPECT_EQ(keysHeld(), 0u);
}

// Presses made before the first is sampled are each one press: held for one
// sample, released for the next, in the order made.
TEST(TerminalKeys, PressesWaitTheirTurn) {
    setUpScreens();
    hostPressKeys(KEY_DOWN);
    hostPressKeys(KEY_DOWN);
    hostPressKeys(KEY_A);
    // Three presses with their releases fill six samples, and the seventh shows that nothing is
    // left. The release between the two DOWNs is what makes the second one newly pressed.
    const u32 expected[] = {KEY_DOWN, 0, KEY_DOWN, 0, KEY_A, 0, 0};
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; i++) {
        swiWaitForVBlank();
        scanKeys();
        EXPECT_EQ(keysHeld(), expected[i]) << i;
        EXPECT_EQ(keysDown(), expected[i]) << i;
    }
    // Dropped presses never come; a held-down key's repeats are bounded.
    hostPressKeys(KEY_B);
    hostDropKeyPresses();
    // If all 100 presses were kept they would need 200 samples, so the 300 below would show every
    // one. Only 16 may come through.
    for (int i = 0; i < 100; i++) hostPressKeys(KEY_UP);
    int presses = 0;
    for (int i = 0; i < 300; i++) {
        swiWaitForVBlank();
        scanKeys();
        EXPECT_EQ(keysHeld() & KEY_B, 0u);
        presses += (keysDown() & KEY_UP) != 0;
    }
    EXPECT_EQ(presses, 16);
}

TEST(Snapshot, Format) {
    setUpScreens();
    consoleSelect(&topScreen);
    hostPrintf("\x1b[2;0Hup");
    consoleSelect(&bottomScreen);
    // Red covers six cells: R, the byte 0xE9, three characters with no glyph to show, and a blank.
    // Then come a green g and, in the last column of the last row, a white w.
    hostPrintf("\x1b[31mR\xe9\x01\x9f\x7f \x1b[42mg\x1b[23;31H\x1b[47mw");
    std::string body = hostSnapshotBody();
    std::vector<std::string> lines;
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends in a newline";
        lines.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u * (1 + CONSOLE_ROWS));
    const char* headings[] = {"-- top --", "-- top colours --", "-- bottom --",
                              "-- bottom colours --"};
    // Each of the four sections is a heading and 24 rows, so section s starts at line s * 25 and
    // its row r, counted from zero, is at s * 25 + 1 + r.
    for (int s = 0; s < 4; s++) EXPECT_EQ(lines[s * 25], headings[s]);
    std::string blank = "|" + std::string(32, ' ') + "|";
    std::string empty = "|" + std::string(32, '.') + "|";
    EXPECT_EQ(lines[1], blank);
    EXPECT_EQ(lines[3], "|up" + std::string(30, ' ') + "|");
    EXPECT_EQ(lines[25 + 3], "|ww" + std::string(30, '.') + "|");
    EXPECT_EQ(lines[50 + 1], "|R\u00e9??? g" + std::string(25, ' ') + "|");
    // The printed blank carries its colour, giving six r before the g, while cells that were not
    // printed to show a dot.
    EXPECT_EQ(lines[75 + 1], "|rrrrrrg" + std::string(25, '.') + "|");
    EXPECT_EQ(lines[50 + 24], "|" + std::string(31, ' ') + "w|");
    EXPECT_EQ(lines[75 + 24], "|" + std::string(31, '.') + "w|");
    EXPECT_EQ(lines[75 + 2], empty);
}

TEST(Snapshot, NumberedFromOne) {
    setUpScreens();
    std::string text = captureSnapshots([] {
        hostWriteSnapshot();
        hostWriteSnapshot();
    });
    EXPECT_EQ(text.find("== snapshot 1 ==\n-- top --\n"), 0u);
    EXPECT_NE(text.find("|\n== snapshot 2 ==\n-- top --\n"), std::string::npos);
    EXPECT_EQ(count(text, "== snapshot"), 2);
    // The first heading is 16 characters and a newline, 17 in all. The second must follow the
    // first body directly, and nothing was printed in between that could change the body's size.
    EXPECT_EQ(text.find("== snapshot 2 =="), hostSnapshotBody().size() + 17);
}
