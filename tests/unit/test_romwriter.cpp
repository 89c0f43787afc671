// The image writer: header fields, banners of every version, CRCs checked
// against real images, patches and truncation.
#include <gtest/gtest.h>

#include "romwriter.h"
#include "test_support.h"

using romwriter::Bytes;
using romwriter::read16;
using romwriter::read32;

namespace {

// Holds the image builder to fixed byte offsets, read straight from the bytes it returns and not
// through the header and banner records. CRCs are checked by a second pass: fixHeaderCrc or
// fixBannerCrcs runs on a copy, and its result is compared with what the builder stored or, for
// the corpus, with what a real image carries.
constexpr size_t BANNER_CRC_FIELD = 0x0002;
// Slot n starts 0x100 bytes after the one before it, so slot 7 is at 0x940 of the banner.
constexpr size_t BANNER_TITLES = 0x0240;
constexpr size_t HEADER_CRC = 0x15E;

// The range has to lie inside the image; nothing here checks it.
std::string text(const Bytes& b, size_t offset, size_t length) {
    return std::string(b.begin() + offset, b.begin() + offset + length);
}

// The index runs from 0 to 3, two bytes apart, so the last one is 8 bytes into the banner.
uint16_t storedBannerCrc(const Bytes& image, uint32_t banner, int index) {
    return read16(image, banner + BANNER_CRC_FIELD + index * 2);
}

}  // namespace

TEST(RomWriter, HeaderFields) {
    struct Case {
        const char* name;
        romwriter::RomSpec spec;
        uint8_t unitCode;
        uint32_t tidLow, tidHigh;
    };
    romwriter::RomSpec ds;
    ds.gameTitle = "SOMEGAME";
    ds.gameCode = "ABCD";
    ds.makerCode = "01";
    ds.region = 0x80;
    ds.romversion = 3;
    // Each later spec starts as a copy, so the rows differ only in what is set below.
    romwriter::RomSpec dsi = ds;
    dsi.dsi = true;
    romwriter::RomSpec dsiOnly = dsi;
    // An explicit unit code and title ID take the place of those derived from dsi and the game
    // code.
    dsiOnly.unitCode = 0x03;
    dsiOnly.tidHigh = 0x00030015;
    dsiOnly.tidLow = 0x11223344;
    romwriter::RomSpec longTitle;
    longTitle.gameTitle = "ABCDEFGHIJKLMNOP";
    const std::vector<Case> cases = {
        {"DS", ds, 0x00, 0, 0},
        {"DSi-enhanced", dsi, 0x02, 0x41424344, 0x00030004},
        {"DSi only, own title ID", dsiOnly, 0x03, 0x11223344, 0x00030015},
        {"title cut to 12 bytes", longTitle, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = romwriter::buildRom(c.spec);
        // The expected field is cut to 12 bytes and then filled with zeros: "SOMEGAME" gets four
        // of them, and the 16-letter title ends at L.
        std::string title = c.spec.gameTitle.substr(0, 12);
        title.resize(12, '\0');
        EXPECT_EQ(text(image, 0x000, 12), title);
        EXPECT_EQ(text(image, 0x00C, 4), c.spec.gameCode);
        EXPECT_EQ(text(image, 0x010, 2), c.spec.makerCode);
        EXPECT_EQ(image[0x012], c.unitCode);
        EXPECT_EQ(image[0x01D], c.spec.region);
        EXPECT_EQ(image[0x01E], c.spec.romversion);
        EXPECT_EQ(read32(image, 0x230), c.tidLow);
        EXPECT_EQ(read32(image, 0x234), c.tidHigh);
        EXPECT_EQ(read32(image, 0x020), c.spec.arm9RomOffset);
        // The banner starts on a 0x200 boundary, behind the start of the ARM7 program whose offset
        // is at 0x030.
        EXPECT_EQ(read32(image, 0x068) % 0x200, 0u);
        EXPECT_GT(read32(image, 0x068), read32(image, 0x030));
    }
}

TEST(RomWriter, TidLowIsTheGameCodeReversedInTheImage) {
    romwriter::RomSpec spec;
    spec.dsi = true;
    spec.gameCode = "KGXE";
    Bytes image = romwriter::buildRom(spec);
    // The number 0x4B475845 is stored low byte first, so the letters come out backwards.
    EXPECT_EQ(text(image, 0x230, 4), "EXGK");
}

// Real images carry CRCs made by other tools: recomputing them over the same
// bytes must give the stored values.
TEST(RomWriter, CrcsMatchRealImages) {
    REQUIRE_CORPUS();
    for (const std::string& path : testing_support::corpusImages()) {
        SCOPED_TRACE(path);
        const Bytes original = romwriter::readFile(path);
        // Needs an image of at least 0x1000 bytes.
        Bytes header(original.begin(), original.begin() + 0x1000);
        const uint16_t stored = read16(header, HEADER_CRC);
        // The XOR changes any value, so the check below passes only if fixHeaderCrc really wrote
        // the field.
        romwriter::write16(header, HEADER_CRC, uint16_t(stored ^ 0x5A5A));
        romwriter::fixHeaderCrc(header);
        if (stored != 0) {  // zero: no header was ever made
            EXPECT_EQ(read16(header, HEADER_CRC), stored);
        }

        const uint32_t banner = read32(original, 0x068);
        if (banner == 0) continue;
        Bytes copy = original;
        // Cleared first, so that a value the fix leaves out cannot pass as a recomputed one.
        for (int i = 0; i < 4; i++) romwriter::write16(copy, banner + BANNER_CRC_FIELD + i * 2, 0);
        romwriter::fixBannerCrcs(copy, banner);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            // A zero field holds no CRC to compare with.
            if (storedBannerCrc(original, banner, i) != 0) {
                EXPECT_EQ(storedBannerCrc(copy, banner, i), storedBannerCrc(original, banner, i));
            }
        }
    }
}

TEST(RomWriter, BannerVersions) {
    struct Case {
        uint16_t version;
        uint32_t length;    // banner bytes the image holds
        int crcs;           // CRCs the version defines
        uint32_t lastPart;  // the last slot or the animation sequence
    };
    const std::vector<Case> cases = {
        {NDS_BANNER_VER_ORIGINAL, 0x840, 1, 0x740},
        {NDS_BANNER_VER_ZH, 0x940, 2, 0x840},
        {NDS_BANNER_VER_ZH_KO, 0xA40, 3, 0x940},
        {NDS_BANNER_VER_DSi, 0x23C0, 4, 0x2340},
    };
    for (const Case& c : cases) {
        for (int wrong = -1; wrong < c.crcs; wrong++) {
            SCOPED_TRACE(testing::Message() << std::hex << c.version << " wrong " << wrong);
            romwriter::RomSpec spec;
            spec.banner->version = c.version;
            spec.banner->titles[1] = romwriter::utf16("Game");
            spec.banner->wrongCrc = wrong;
            spec.minimumSize = 0x10000;  // room after the banner
            Bytes image = romwriter::buildRom(spec);
            const uint32_t banner = read32(image, 0x068);
            EXPECT_EQ(read16(image, banner), c.version);
            EXPECT_NE(image[banner + c.lastPart], 0) << "the version's last part is written";
            for (uint32_t i = c.length; i < 0x2400; i++)
                ASSERT_EQ(image[banner + i], 0) << "past the banner at " << i;
            Bytes fixed = image;
            romwriter::fixBannerCrcs(fixed, banner);
            for (int i = 0; i < 4; i++) {
                SCOPED_TRACE(i);
                const uint16_t right = storedBannerCrc(fixed, banner, i);
                uint16_t expected = i >= c.crcs ? 0 : i == wrong ? uint16_t(right + 1) : right;
                EXPECT_EQ(storedBannerCrc(image, banner, i), expected);
            }
        }
    }
}

TEST(RomWriter, TitlesPerSlot) {
    romwriter::BannerSpec spec;
    spec.version = NDS_BANNER_VER_ZH_KO;
    spec.titles[1] = romwriter::utf16("English\nSub");
    spec.titles[3] = romwriter::utf16("Deutsch");
    // Two units more than a slot holds; they must be cut and not run on past it.
    spec.titles[7] = std::u16string(130, u'K');
    Bytes banner = romwriter::buildBanner(spec);
    // The record has the full DSi length even for a shorter version.
    ASSERT_EQ(banner.size(), size_t(NDS_BANNER_SIZE));
    // Captures banner by reference, so after the rebuild below the same helper reads the new
    // record.
    auto slot = [&](int n) {
        std::u16string s;
        for (int i = 0; i < NDS_BANNER_TITLE_UNITS; i++) {
            char16_t c = read16(banner, BANNER_TITLES + n * 0x100 + i * 2);
            if (!c) break;
            s.push_back(c);
        }
        return s;
    };
    EXPECT_EQ(slot(0), u"English\nSub");
    EXPECT_EQ(slot(3), u"Deutsch");
    EXPECT_EQ(slot(6), u"English\nSub");
    EXPECT_EQ(slot(7), std::u16string(128, u'K'));

    spec.copyEnglish = false;
    banner = romwriter::buildBanner(spec);
    EXPECT_EQ(slot(0), u"");
    EXPECT_EQ(slot(1), u"English\nSub");
}

// Patches land before the CRCs are made, so a patched field is covered.
TEST(RomWriter, PatchesAreCoveredByTheCrcs) {
    romwriter::RomSpec spec;
    spec.bannerOffset = 0x8000;
    spec.patches = {
        {0x000, {'P', 'A', 'T', 'C', 'H'}}, {0x8000 + BANNER_TITLES, {'Z', 0}}, {0x20000, {0xAA}}};
    Bytes image = romwriter::buildRom(spec);
    ASSERT_EQ(image.size(), 0x20001u);
    EXPECT_EQ(text(image, 0, 5), "PATCH");
    EXPECT_EQ(image[0x8000 + BANNER_TITLES], 'Z');
    Bytes fixed = image;
    romwriter::fixHeaderCrc(fixed);
    romwriter::fixBannerCrcs(fixed, 0x8000);
    EXPECT_EQ(fixed, image);

    spec.wrongHeaderCrc = true;
    Bytes wrong = romwriter::buildRom(spec);
    EXPECT_EQ(read16(wrong, HEADER_CRC), uint16_t(read16(image, HEADER_CRC) + 1));
}

TEST(RomWriter, BannerPlacementAndSize) {
    romwriter::RomSpec atZero;
    atZero.bannerAtZero = true;
    EXPECT_EQ(read32(romwriter::buildRom(atZero), 0x068), 0u);

    romwriter::RomSpec pastEnd;
    pastEnd.banner.reset();
    pastEnd.bannerOffset = 0x100000;
    Bytes image = romwriter::buildRom(pastEnd);
    // The offset is kept as given without a banner, and the image does not grow to reach it.
    EXPECT_EQ(read32(image, 0x068), 0x100000u);
    EXPECT_LT(image.size(), 0x100000u);

    romwriter::RomSpec padded;
    padded.minimumSize = 0x40000;
    EXPECT_EQ(romwriter::buildRom(padded).size(), 0x40000u);

    romwriter::RomSpec cut;
    cut.truncateTo = 1000;
    Bytes short_ = romwriter::buildRom(cut);
    ASSERT_EQ(short_.size(), 1000u);
    Bytes full = romwriter::buildRom(romwriter::RomSpec{});
    // Cutting changes nothing in the bytes that remain, the header CRC at 0x15E among them.
    EXPECT_TRUE(std::equal(short_.begin(), short_.end(), full.begin()));
}

TEST(RomWriter, Utf16) {
    EXPECT_EQ(romwriter::utf16("A\n"), u"A\n");
    EXPECT_EQ(romwriter::utf16("\xC3\xA9\xC3\xB3"), u"\u00E9\u00F3");
    EXPECT_EQ(romwriter::utf16("\xE2\x82\xAC"), u"\u20AC");
    // U+1F3AE is beyond 16 bits and becomes a surrogate pair.
    EXPECT_EQ(romwriter::utf16("\xF0\x9F\x8E\xAE"), std::u16string({0xD83C, 0xDFAE}));
    // A three-byte character without its last byte is refused.
    EXPECT_THROW(romwriter::utf16("\xE2\x82"), std::runtime_error);
}

TEST(RomWriter, FilesRoundTrip) {
    testing_support::TempCard card;
    // These helpers take a path of the host's file system, so no device prefix is used and no host
    // setup is needed.
    const std::string path = card.path() + "/image.nds";
    Bytes image = romwriter::buildRom(romwriter::RomSpec{});
    romwriter::writeFile(path, image);
    EXPECT_EQ(romwriter::readFile(path), image);
    EXPECT_THROW(romwriter::readFile(card.path() + "/missing.nds"), std::runtime_error);
    // Missing parent directories are not created.
    EXPECT_THROW(romwriter::writeFile(card.path() + "/no/such/dir.nds", image), std::runtime_error);
}
