// Title identity: when a new game code is drawn, how it is drawn, the title
// kinds system memory takes, the iQue mark and a title already installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_frontend.h"
#include "install_steps.h"
#include "main.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

// Each test gets its own fixture object, so it starts with a new temporary card mounted as the SD
// card. SetUp asserts that the host came up, because a failure there keeps the test body from
// running.
struct IdentityTest : testing::Test {
    testing_support::TempCard sd;

    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
    }

    // The code and the low title ID are passed separately, so a test can make them disagree.
    // Whatever is not set here stays zero. The code is four bytes without a terminator, which is
    // why code() below builds its string with an explicit length.
    static tDSiHeader header(const char code[4], uint32_t tidLow, uint32_t tidHigh = 0x00030004) {
        tDSiHeader h = {};
        std::memcpy(h.ndshdr.gameCode, code, 4);
        h.tid_low = tidLow;
        h.tid_high = tidHigh;
        return h;
    }

    static std::string code(const tDSiHeader& h) { return std::string(h.ndshdr.gameCode, 4); }

    // Both words become eight lowercase hex digits with leading zeros: 0x00030004 and 0x4B414243
    // give "/title/00030004/4b414243".
    static std::string titleDir(uint32_t high, uint32_t low) {
        char path[64];
        snprintf(path, sizeof(path), "/title/%08x/%08x", high, low);
        return path;
    }
};

// What _patchGameCode must draw after srand(seed): four letters, again
// while the first is A, and again while `taken` holds the code.
std::string expectedDraw(unsigned seed, const std::vector<std::string>& taken = {}) {
    // Seeding here restarts the sequence, and the draw then uses it up. A test must call srand
    // with the same seed again before it runs _patchGameCode, or the two draws have nothing in
    // common.
    srand(seed);
    std::string code(4, ' ');
    do {
        do {
            // Each attempt takes four numbers, even when the first already gives an A. The count
            // and order of rand() calls must match _patchGameCode, since one call more or less
            // shifts every later letter.
            for (char& c : code) c = char('A' + rand() % 26);
        } while (code[0] == 'A');
    } while (std::find(taken.begin(), taken.end(), code) != taken.end());
    return code;
}

// The first character lands in the top byte, so "ABCD" gives 0x41424344. The uint8_t casts keep a
// negative char from spreading its sign over the higher bytes.
uint32_t bigEndian(const std::string& code) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

}  // namespace

TEST_F(IdentityTest, WhenTheCodeIsRedrawn) {
    struct Case {
        const char* name;
        char code[4];
        uint32_t tidLow;
        bool randomize;
        bool redraw;
    };
    // A placeholder code counts only when the title ID agrees with it: "####" is redrawn with
    // 0x23232323 but kept with 0x41424344. Likewise four zero bytes need a zero title ID, and a
    // zero first byte alone is not enough.
    const std::vector<Case> cases = {
        {"own code", {'A', 'B', 'C', 'D'}, 0x41424344, false, false},
        {"own code, randomize", {'A', 'B', 'C', 'D'}, 0x41424344, true, true},
        {"placeholder", {'#', '#', '#', '#'}, 0x23232323, false, true},
        {"placeholder, other title ID", {'#', '#', '#', '#'}, 0x41424344, false, false},
        {"four zero bytes", {0, 0, 0, 0}, 0, false, true},
        {"zero first byte, title ID set", {0, 'B', 'C', 'D'}, 0x00424344, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tDSiHeader h = header(c.code, c.tidLow);
        EXPECT_EQ(needsNewIdentity(&h, c.randomize), c.redraw);
    }
}

TEST_F(IdentityTest, DrawnCodesAreLettersNeverBeginningWithA) {
    for (unsigned seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE(seed);
        const std::string expected = expectedDraw(seed);
        tDSiHeader h = header("ABCD", 0x41424344, 0x00030000);
        srand(seed);
        EXPECT_TRUE(install_steps::_patchGameCode(consoleFrontend(), &h));
        const std::string drawn = code(h);
        EXPECT_EQ(drawn, expected);
        EXPECT_NE(drawn[0], 'A');
        for (char c : drawn) EXPECT_TRUE(c >= 'A' && c <= 'Z') << c;
        EXPECT_EQ(h.tid_low, bigEndian(drawn));
        EXPECT_EQ(h.tid_high, TID_HIGH_DSIWARE);
    }
}

TEST_F(IdentityTest, FirstLetterADiscardsTheWholeDraw) {
    unsigned seed = 1;
    for (;; seed++) {
        srand(seed);
        if (rand() % 26 == 0) break;
    }
    srand(seed);
    std::string discarded(4, ' ');
    for (char& c : discarded) c = char('A' + rand() % 26);
    ASSERT_EQ(discarded[0], 'A');
    tDSiHeader h = header("####", 0x23232323);
    srand(seed);
    install_steps::_patchGameCode(consoleFrontend(), &h);
    EXPECT_EQ(code(h), expectedDraw(seed));
    EXPECT_NE(code(h), discarded);
}

TEST_F(IdentityTest, DrawnCodesAvoidInstalledTitles) {
    const unsigned seed = 4242;
    const std::string first = expectedDraw(seed);
    const std::string second = expectedDraw(seed, {first});
    sd.makeDirectory(titleDir(0x00030004, bigEndian(first)));
    sd.makeDirectory(titleDir(0x00030004, bigEndian(second)));
    const std::string third = expectedDraw(seed, {first, second});

    tDSiHeader h = header("####", 0x23232323);
    srand(seed);
    install_steps::_patchGameCode(consoleFrontend(), &h);
    EXPECT_EQ(code(h), third);
    EXPECT_FALSE(sd.exists(titleDir(0x00030004, h.tid_low)));
    CardTest::expectLine({{"Fixing Game Code...", 'w'}, {"Done", 'g'}});
}

TEST_F(IdentityTest, TitleInUseIsAnExistingDirectory) {
    tDSiHeader h = header("KABC", 0x4B414243);
    EXPECT_FALSE(install_steps::_titleIsUsed(&h));
    sd.write("/title/00030004/4b414243", std::string("a file, not a title"));
    EXPECT_FALSE(install_steps::_titleIsUsed(&h));
    std::remove(sd.hostPath("/title/00030004/4b414243").c_str());
    sd.makeDirectory("/title/00030004/4b414243");
    EXPECT_TRUE(install_steps::_titleIsUsed(&h));
    h.tid_high = 0x00030005;
    EXPECT_FALSE(install_steps::_titleIsUsed(&h));
}

TEST_F(IdentityTest, TitleKinds) {
    struct Case {
        uint32_t tidHigh;
        bool accepted;
    };
    // The refused values lie close to accepted ones: 0x00030014 differs from 0x00030015 in one
    // bit, and 0x00040004 shares its low half with 0x00030004.
    const std::vector<Case> cases = {
        {0x00030004, true},  {0x00030005, true},  {0x00030015, true},  {0x00030017, true},
        {0x00030000, false}, {0x00030014, false}, {0x00000000, false}, {0x00040004, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tidHigh);
        EXPECT_EQ(titleKindAccepted(c.tidHigh), c.accepted);
    }
}

TEST_F(IdentityTest, IqueMark) {
    struct Case {
        uint8_t region;
        bool acts;
        uint8_t after;
    };
    for (const Case& c :
         std::vector<Case>{{0x80, true, 0x00}, {0x40, false, 0x40}, {0x00, false, 0x00}}) {
        SCOPED_TRACE(int(c.region));
        clearScreen(&bottomScreen);
        tDSiHeader h = header("ABCD", 0x41424344);
        h.ndshdr.reserved1[8] = c.region;
        EXPECT_EQ(install_steps::_iqueHack(consoleFrontend(), &h), c.acts);
        EXPECT_EQ(h.ndshdr.reserved1[8], c.after);
        if (c.acts)
            CardTest::expectLine({{"iQue Hack...", 'w'}, {"Done", 'g'}});
        else
            EXPECT_EQ(CardTest::logText(), std::string(CONSOLE_ROWS * CONSOLE_COLUMNS, ' '));
    }
}

TEST_F(IdentityTest, TitleInUseQuestion) {
    const std::string dir = "/title/00030004/4b414243";
    tDSiHeader h = header("KABC", 0x4B414243);
    bool settled = false;

    // Not in use: nothing is asked.
    ASSERT_TRUE(testing_support::runWithKeys(
        "", [&] { settled = settleTitleInUse(consoleFrontend(), &h, dir.c_str()); }));
    EXPECT_TRUE(settled);

    sd.write(dir + "/content/00000000.app", std::string("old content"));
    ASSERT_TRUE(testing_support::runWithKeys(
        "B A", [&] { settled = settleTitleInUse(consoleFrontend(), &h, dir.c_str()); }));
    EXPECT_FALSE(settled);
    CardTest::expectLine({{"Title 4b414243 is already used.", 'y'}});
    CardTest::expectLine({{"Install anyway?", 'y'}});
    EXPECT_NE(CardTest::logText().find("Error: User cancelled install."), std::string::npos);
    EXPECT_TRUE(sd.exists(dir + "/content/00000000.app"));

    clearScreen(&bottomScreen);
    ASSERT_TRUE(testing_support::runWithKeys(
        "wait A", [&] { settled = settleTitleInUse(consoleFrontend(), &h, dir.c_str()); }));
    EXPECT_TRUE(settled);
    EXPECT_FALSE(sd.exists(dir));
    EXPECT_TRUE(sd.exists("/title/00030004"));
    EXPECT_TRUE(CardTest::logHas("Deleting:"));
    CardTest::expectLine({{dir + "/content/00000000.app...", 'w'}, {"Done", 'g'}});
    CardTest::expectLine({{dir + "/content...", 'w'}, {"Done", 'g'}});
    CardTest::expectLine({{dir + "...", 'w'}, {"Done", 'g'}});
}
