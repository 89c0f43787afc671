// The demo card that the build writes, read as files and through the browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_browser_journeys.h"

namespace fs = std::filesystem;
using namespace browser_journeys;
using namespace testing_support;
using romwriter::Bytes;

namespace {

// The card made during the build is only read here; the tests that browse work on a copy.
const std::string DEMO_CARD = std::string(BRINDLEWICK_BINARY_DIR) + "/democard";
const std::string MAKER = std::string(BRINDLEWICK_BINARY_DIR) + "/tools/mkdemocard";

Bytes demoFile(const std::string& cardPath) {
    return romwriter::readFile(DEMO_CARD + cardPath);
}

uint32_t bannerOffset(const Bytes& image) {
    return romwriter::read32(image, 0x068);
}

// The titles start 0x240 bytes into the banner and take 0x100 bytes for each language, with
// English second. The text ends at the first zero unit, or at the full length when there is none.
std::u16string englishTitle(const Bytes& image) {
    const size_t at = bannerOffset(image) + 0x240 + 0x100;
    std::u16string title;
    for (size_t i = 0; i < NDS_BANNER_TITLE_UNITS; i++) {
        const char16_t unit = romwriter::read16(image, at + 2 * i);
        if (!unit) break;
        title.push_back(unit);
    }
    return title;
}

// The image is taken by value because fixHeaderCrc writes into it. The stored CRC at 0x15E is read
// first; if the repair leaves it as it was, it was right.
bool headerCrcIntact(Bytes image) {
    const uint16_t stored = romwriter::read16(image, 0x15E);
    romwriter::fixHeaderCrc(image);
    return romwriter::read16(image, 0x15E) == stored;
}

// A copy is repaired and compared with the original, so one wrong CRC among the banner's is enough
// to make them differ.
bool bannerCrcsIntact(const Bytes& image) {
    Bytes fixed = image;
    romwriter::fixBannerCrcs(fixed, bannerOffset(image));
    return fixed == image;
}

// Every file under `root`, by path relative to it.
std::map<std::string, Bytes> tree(const fs::path& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] =
                romwriter::readFile(entry.path().string());
    return files;
}

// The quotes keep a path with spaces in one argument. The result is the status from system, of
// which the tests use only that 0 means success.
int makeCard(const std::string& directory) {
    return std::system(("\"" + MAKER + "\" \"" + directory + "\" 2>/dev/null").c_str());
}

TEST(DemoCard, ProgramImagesAtTheRoot) {
    for (const char* name : {"Brindlewick.dsi", "Brindlewick.nds"}) {
        SCOPED_TRACE(name);
        const std::string built = builtImage(name);
        // The skip leaves the whole test, not just this name.
        if (!fs::exists(built)) GTEST_SKIP() << "no program image built";
        EXPECT_EQ(demoFile(std::string("/") + name), romwriter::readFile(built));
    }
}

TEST(DemoCard, ImagesOfEveryKind) {
    struct Case {
        const char* path;
        uint16_t bannerVersion;
        bool headerCrc;
    };
    const std::vector<Case> cases = {
        {"/roms/Pocket Lantern.nds", NDS_BANNER_VER_ORIGINAL, true},
        {"/roms/starfield-drift.nds", NDS_BANNER_VER_ZH, true},
        {"/roms/mossy-tiles.nds", NDS_BANNER_VER_ZH_KO, true},
        {"/roms/tidepool.nds", NDS_BANNER_VER_DSi, true},
        {"/roms/Inkwell.dsi", NDS_BANNER_VER_DSi, true},
        {"/roms/cafe-pajaro.nds", NDS_BANNER_VER_ORIGINAL, true},
        {"/roms/broken-header.nds", NDS_BANNER_VER_ORIGINAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes image = demoFile(c.path);
        EXPECT_EQ(romwriter::read16(image, bannerOffset(image)), c.bannerVersion);
        EXPECT_TRUE(bannerCrcsIntact(image));
        EXPECT_EQ(headerCrcIntact(image), c.headerCrc);
        EXPECT_NE(englishTitle(image).find(u'\n'), std::u16string::npos)
            << "a title of several lines";
    }

    const std::u16string accented = englishTitle(demoFile("/roms/cafe-pajaro.nds"));
    for (char16_t unit : {u'\u00E9', u'\u00F3', u'\u00E1'})
        EXPECT_NE(accented.find(unit), std::u16string::npos);

    const Bytes dsiware = demoFile("/roms/Inkwell.dsi");
    EXPECT_TRUE(dsiware[0x012] & 0x02) << "a DSi header";
    EXPECT_EQ(romwriter::read32(dsiware, 0x234), 0x00030004u);
}

TEST(DemoCard, GeneratorIsReproducibleAndOwnsOnlyItsFolder) {
    TempCard first, second;
    ASSERT_EQ(makeCard(first.path()), 0);
    second.write("/roms/stale.nds", gameImage("Stale"));
    second.write("/roms/homebrew/stale/old.nds", gameImage("Stale"));
    second.write("/title/00030004/5a4f5041/content/title.tmd", std::string("kept"));
    ASSERT_EQ(makeCard(second.path()), 0);

    EXPECT_FALSE(second.exists("/roms/stale.nds"));
    EXPECT_FALSE(second.exists("/roms/homebrew/stale"));
    EXPECT_TRUE(second.exists("/title/00030004/5a4f5041/content/title.tmd"))
        << "installed titles stay";
    const auto roms = tree(fs::path(first.path()) / "roms");
    EXPECT_EQ(tree(fs::path(second.path()) / "roms"), roms);
    EXPECT_EQ(tree(fs::path(DEMO_CARD) / "roms"), roms) << "the build's card is the same";
}

// ---------------------------------------------------------------- through the browser

class DemoCardBrowser : public ::testing::Test {
  protected:
    TempCard card;
    void SetUp() override {
        fs::copy(DEMO_CARD, card.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        ASSERT_NO_FATAL_FAILURE(startOn(card));
    }
    // All entries of a directory, over all its pages, and the number of pages.
    static std::multiset<std::string> listing(const std::string& toDirectory, int* pages) {
        std::multiset<std::string> labels;
        std::string keys = toDirectory + " ";
        for (*pages = 1;; ++*pages) {
            browse(keys);
            const Page page = readPage();
            EXPECT_EQ(page.up, *pages > 1);
            labels.insert(page.labels.begin(), page.labels.end());
            if (!page.down || *pages > 10) break;
            keys += "RIGHT RIGHT ";
        }
        return labels;
    }
};

TEST_F(DemoCardBrowser, ListsTheGameImagesAndTheirFolders) {
    const std::string toRoms = keysTo("[roms]") + " A";
    const std::string toHomebrew = keysTo("[homebrew]", toRoms) + " A";
    const std::string toTools = keysTo("[tools]", toHomebrew) + " A";

    struct Case {
        const char* name;
        std::string keys;
        std::multiset<std::string> labels;
        int pages;
    };
    std::multiset<std::string> homebrew = {"[tools]"};
    for (const char* name :
         {"beetle-race",   "pixel-garden",  "orbit-paint", "tiny-tracker", "hexagon-hop",
          "comet-mail",    "lantern-maze",  "paper-boats", "glowworm",     "sprout-synth",
          "brick-bounce",  "moth-and-moon", "quill-diary", "snail-sprint", "dune-radio",
          "frost-fishing", "cobble-chess",  "rollmarble",  "kite-weather", "ember-puzzle",
          "pebble-piano",  "nimbus-notes",  "otter-ohms",  "zigzag-zoo"})
        homebrew.insert(std::string(name) + ".nds");
    const std::vector<Case> cases = {
        {"/roms: no README.txt, game.sav or x.Nds; saves.txt in brackets",
         toRoms,
         {"Pocket Lantern.nds", "starfield-drift.nds", "mossy-tiles.nds", "tidepool.nds",
          "cafe-pajaro.nds", "Inkwell.dsi", "broken-header.nds", "SPACEDUST.NDS", "[saves.txt]",
          "[homebrew]"},
         1},
        {"/roms/homebrew: two pages", toHomebrew, homebrew, 2},
        {"/roms/homebrew/tools: a folder in it",
         toTools,
         {"hexpad.app", "sdinfo.ids", "BOOTSTUB.DSI", "[old]"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pages = 0;
        EXPECT_EQ(listing(c.keys, &pages), c.labels);
        EXPECT_EQ(pages, c.pages);
    }
}

TEST_F(DemoCardBrowser, AccentedTitleOnTheUpperScreen) {
    // No A follows the last name, so the image is selected but not opened, and the upper screen
    // shows its details.
    browse(keysTo("cafe-pajaro.nds", keysTo("[roms]") + " A"));
    const std::vector<std::string> top = trimmedRows(true);
    // é keeps its Latin-1 byte, ó and á become plain letters.
    EXPECT_EQ(top[0], "Caf\u00e9 Pajaro");
    // The ú is kept like the é, while the ó of the title's first word has lost its accent.
    EXPECT_EQ(top[1], "Cancion del b\u00faho");
    EXPECT_EQ(top[5], "Label: CAFEPAJARO");
    EXPECT_EQ(top[6], "Game Code: ZCPA");
    EXPECT_EQ(top[8], "/roms/cafe-pajaro.nds");
}

}  // namespace
