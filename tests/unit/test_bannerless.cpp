// Games without a banner and banners that do not lie inside their file, in
// both installation flows: the real bannerless images of the corpus and
// written images cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "console_frontend.h"
#include "install.h"
#include "install_steps.h"
#include "main.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

Bytes slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

const size_t TITLE_BYTES = 0x100;
size_t titleOffset(int slot) {
    return 0x240 + slot * TITLE_BYTES;
}

// A title slot holding `text` (ASCII or UTF-16 units) and zeros after it.
Bytes titleSlot(const std::u16string& text) {
    Bytes slot(TITLE_BYTES, 0);
    for (size_t i = 0; i < text.size(); i++) romwriter::write16(slot, 2 * i, text[i]);
    return slot;
}

// CRC i of a banner record over its range.
uint16_t bannerCrc(const Bytes& banner, int i) {
    static const size_t starts[] = {0x20, 0x20, 0x20, 0x1240};
    static const size_t lengths[] = {0x820, 0x920, 0xA20, 0x1180};
    return crc16(banner.data() + starts[i], lengths[i]);
}

// The banner made for a bannerless game: `title` in every slot, a plain
// grey square (palette entry 1, RGB 20/31 each), version 1, CRCs right.
void expectMadeBanner(const Bytes& banner, const std::u16string& title, bool flashcard) {
    EXPECT_EQ(read16(banner, 0), NDS_BANNER_VER_ORIGINAL);
    const int slots = flashcard ? 6 : 8;  // a flashcard banner ends after slot 5
    for (int slot = 0; slot < slots; slot++)
        EXPECT_EQ(slice(banner, titleOffset(slot), TITLE_BYTES), titleSlot(title)) << slot;
    const Bytes icon = slice(banner, 0x20, 0x200);
    EXPECT_TRUE(std::all_of(icon.begin(), icon.end(), [](uint8_t b) { return b == 0x11; }));
    EXPECT_EQ(read16(banner, 0x220), 0);
    EXPECT_EQ(read16(banner, 0x222), 20 | 20 << 5 | 20 << 10);
    for (int i = 2; i < 16; i++) EXPECT_EQ(read16(banner, 0x220 + 2 * i), 0) << i;
    EXPECT_EQ(read16(banner, 2), bannerCrc(banner, 0));
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(read16(banner, 2 + 2 * i), flashcard ? 0 : bannerCrc(banner, i)) << i;
}

struct BannerlessTest : CardTest {
    void SetUp() override { start(true); }
    bool install(const std::string& keys, bool* result, const std::string& path) {
        return testing_support::runWithKeys(
            "wait " + keys, [&] { *result = ::install(consoleFrontend(), path.c_str(), false); });
    }
    // The forwarder's banner record as installed.
    Bytes installedBanner(const Bytes& forwarder) const {
        const Bytes& base = dsiMode ? sdTemplate : fcTemplate;
        const uint32_t at = read32(base, HEADER_BANNER_OFFSET);
        return slice(forwarder, at,
                     dsiMode ? size_t(NDS_BANNER_SIZE) : size_t(NDS_BANNER_SIZE_ORIGINAL));
    }
    // The content of the one title that is not in `seen` (which then holds it).
    Bytes newTitle(std::set<std::string>* seen) const {
        std::vector<std::string> fresh;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(sd.hostPath("/title/00030004"), ec))
            if (seen->insert(entry.path().filename().string()).second)
                fresh.push_back(entry.path().filename().string());
        EXPECT_EQ(fresh.size(), 1u);
        if (fresh.size() != 1) return {};
        return sd.read("/title/00030004/" + fresh[0] + "/content/00000000.app");
    }
};

// A bannerless image of our own writing: its header bytes are no title.
Bytes bannerlessImage() {
    romwriter::RomSpec spec = targetSpec("####");
    spec.bannerAtZero = true;
    return romwriter::buildRom(spec);
}

}  // namespace

TEST_F(BannerlessTest, CorpusImagesGetAMadeBannerInBothFlows) {
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        bool dsi;
        const char16_t* title;
    };
    const std::vector<Case> cases = {
        {"armwrestler.nds", true, u"armwrestler"},
        {"rockwrestler.nds", true, u"rockwrestler"},
        {"armwrestler.nds", false, u"armwrestler"},
        {"rockwrestler.nds", false, u"rockwrestler"},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.dsi ? " in DSi mode" : " in DS mode"));
        start(c.dsi);
        const std::string path = putTarget(romwriter::readFile(testing_support::corpusPath(c.file)),
                                           std::string("/roms/") + c.file);
        bool installed = false;
        ASSERT_TRUE(install("A B", &installed, path));
        EXPECT_TRUE(installed) << screen();
        const Bytes forwarder =
            c.dsi ? newTitle(&seen) : fat.read(std::string("/forwarders/") + c.file);
        ASSERT_FALSE(forwarder.empty());
        expectMadeBanner(installedBanner(forwarder), c.title, !c.dsi);
    }
}

// The title is the file name without its last extension, as UTF-16 (UTF-8
// names decoded, control characters and what UTF-16 units cannot hold one by
// one shown as '?'), at most 127 units so that it ends inside its slot.
TEST_F(BannerlessTest, TitleFromTheFileName) {
    struct Case {
        std::string file;
        std::u16string title;
    };
    const std::vector<Case> cases = {
        {"/roms/game.nds", u"game"},
        {"/roms/two.dots.nds", u"two.dots"},
        {"/roms/.nds", u".nds"},
        {"/roms/Caf\xc3\xa9 \xe6\x97\xa5.nds", u"Caf\u00e9 \u65e5"},
        {"/roms/latin\xe9.nds", u"latin\u00e9"},
        {"/roms/emoji\xf0\x9f\x98\x80.nds", u"emoji?"},
        {"/roms/tab\there.nds", u"tab?here"},
        {"/roms/" + std::string(140, 'n') + ".nds", std::u16string(127, u'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        clearScreen(&bottomScreen);
        putTarget(bannerlessImage(), c.file);
        bool built = false;
        ASSERT_TRUE(testing_support::runWithKeys("", [&] {
            built = install_steps::_generateForwarder(consoleFrontend(), c.file.c_str(),
                                                      SDCARD_TEMPLATE_COPY);
        }));
        ASSERT_TRUE(built) << screen();
        expectMadeBanner(installedBanner(sd.read(WORKING_COPY)), c.title, false);
    }
}

// A banner that is not wholly in the file is refused in both flows, and
// nothing is installed.
TEST_F(BannerlessTest, BannersOutsideTheFileAreRefused) {
    struct Case {
        const char* name;
        uint32_t bannerOffset;
        uint16_t version;
        uint32_t fileSize;  // the image is cut here
    };
    const std::vector<Case> cases = {
        {"past the end", 0x40000, NDS_BANNER_VER_ORIGINAL, 0x9000},
        {"cut inside the icon", 0x8000, NDS_BANNER_VER_ORIGINAL, 0x8100},
        {"one byte short of an original banner", 0x8000, NDS_BANNER_VER_ORIGINAL, 0x8000 + 0x83F},
        {"a DSi banner without its animation", 0x8000, NDS_BANNER_VER_DSi, 0x8000 + 0xA40},
    };
    for (bool dsi : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dsi ? " in DSi mode" : " in DS mode"));
            start(dsi);
            romwriter::RomSpec spec = targetSpec();
            spec.bannerOffset = c.bannerOffset;
            spec.banner->version = c.version;
            spec.minimumSize = c.fileSize;
            if (c.bannerOffset >= c.fileSize) spec.banner.reset();
            spec.truncateTo = c.fileSize;
            putTarget(romwriter::buildRom(spec));
            bool installed = true;
            ASSERT_TRUE(install("A A", &installed, "/roms/game.nds"));
            EXPECT_FALSE(installed);
            EXPECT_NE(logText().find("Error: Failed to read target banner."), std::string::npos)
                << screen();
            expectLine({{"Installation failed.", 'r'}});
            EXPECT_FALSE(sd.exists("/title"));
            EXPECT_FALSE(fat.exists("/forwarders"));
        }
    }
}
