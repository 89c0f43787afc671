// The ROM header and banner reader: records, titles, sizes, the summary
// screen, and every real image of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "main.h"
#include "rom.h"
#include "romwriter.h"
#include "test_support.h"

using romwriter::Bytes;

// Console output as the system's own printf reaches it.
int hostPrintf(const char* format, ...);

namespace {

// Runs the header and banner readers, the title conversion and the summary screen against images
// that romwriter builds or the corpus supplies. A test stores an image on a temporary card with
// put, hands the returned path to a reader and compares the record with the image's own bytes, or
// prints the summary and reads the top screen back row by row. SetUp prepares the host in language
// 1, and a test that needs another language calls start again before it reads a title. Records
// come from the heap, so each test releases them with free.
struct RomTest : testing::Test {
    testing_support::TempCard card;

    void SetUp() override { start(1); }
    void start(int language) {
        testing_support::HostSetup setup;
        setup.sd = &card;
        setup.language = language;
        ASSERT_TRUE(testing_support::setUpHost(setup));
    }
    // The card takes paths from its root while the readers want the device prefix, so
    // "roms/game.nds" is written as "/roms/game.nds" and returned as "sd:/roms/game.nds". Putting
    // the same name again lets a table of cases reuse one path.
    std::string put(const std::string& name, const Bytes& image) {
        card.write("/" + name, image);
        return "sd:/" + name;
    }
    static std::string top(int row) { return testing_support::screenRow(true, row); }
    // A screen row as its text, without the trailing blanks.
    static std::string trimmed(int row) {
        // Rows come padded with blanks, so an empty result means that nothing is visible on the
        // row.
        std::string s = top(row);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

std::u16string units(std::initializer_list<char16_t> list) {
    return std::u16string(list);
}

}  // namespace

TEST_F(RomTest, NullAndMissingPaths) {
    for (const char* path : {static_cast<const char*>(nullptr), "sd:/missing.nds"}) {
        SCOPED_TRACE(path ? path : "null");
        EXPECT_EQ(getRomHeader(path), nullptr);
        EXPECT_EQ(getRomHeaderNDS(path), nullptr);
        EXPECT_EQ(getRomBanner(path), nullptr);
        EXPECT_EQ(getRomSize(path), 0u);
    }
    // A refused call must leave the caller's buffer as it was, which the preset text shows.
    char out[NDS_TITLE_OUT_SIZE] = "untouched";
    EXPECT_FALSE(getGameTitle(nullptr, out, true));
    EXPECT_STREQ(out, "untouched");
    sNDSBannerExt banner = {};
    EXPECT_FALSE(getGameTitle(&banner, nullptr, true));

    consoleSelect(&topScreen);
    // The text left on the screen makes the blank rows below proof that a null path still clears
    // it.
    hostPrintf("stale text");
    printRomInfo(nullptr);
    for (int row = 0; row < CONSOLE_ROWS; row++) EXPECT_EQ(trimmed(row), "") << row;

    printRomInfo("sd:/missing.nds");
    EXPECT_EQ(trimmed(0), "Could not read banner.");
    EXPECT_EQ(trimmed(1), "");
}

TEST_F(RomTest, HeaderRecords) {
    romwriter::RomSpec spec;
    // The title ID fields are filled for a DSi image; a plain DS one leaves them zero.
    spec.dsi = true;
    spec.gameCode = "KGXE";
    const Bytes image = romwriter::buildRom(spec);
    const std::string path = put("game.nds", image);

    tDSiHeader* dsi = getRomHeader(path.c_str());
    ASSERT_NE(dsi, nullptr);
    EXPECT_EQ(std::memcmp(dsi, image.data(), sizeof(tDSiHeader)), 0);
    // The four letters of the game code read as one big-endian number: K is 0x4B, G 0x47, X 0x58
    // and E 0x45.
    EXPECT_EQ(dsi->tid_low, 0x4B475845u);
    EXPECT_EQ(dsi->tid_high, 0x00030004u);
    EXPECT_EQ(romHeaderCRC16(&dsi->ndshdr), dsi->ndshdr.headerCRC16);
    free(dsi);

    tNDSHeader* ds = getRomHeaderNDS(path.c_str());
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(std::memcmp(ds, image.data(), sizeof(tNDSHeader)), 0);
    free(ds);

    // A file shorter than the record: the rest reads as zero.
    const std::string shortPath = put("short.nds", Bytes(image.begin(), image.begin() + 0x200));
    // The title ID sits at 0x230 and the signature further on, both past the 0x200 bytes the file
    // holds, so they show whether the record was cleared before the read.
    dsi = getRomHeader(shortPath.c_str());
    ASSERT_NE(dsi, nullptr);
    EXPECT_EQ(std::memcmp(dsi, image.data(), 0x200), 0);
    EXPECT_EQ(dsi->tid_low, 0u);
    EXPECT_EQ(dsi->rsa_signature[127], 0);
    free(dsi);

    // An empty file still opens, so it gives a record of zeros and not the null of a missing file.
    const std::string emptyPath = put("empty.nds", Bytes());
    dsi = getRomHeader(emptyPath.c_str());
    ASSERT_NE(dsi, nullptr);
    EXPECT_EQ(dsi->ndshdr.bannerOffset, 0u);
    free(dsi);
}

// A banner is read only when it lies wholly inside the file: the start of
// the file (offset 0) is no banner, and a cut one would show the zeros it
// was filled with. What of a damaged one lies in the file is still there
// for describing it.
TEST_F(RomTest, BannerRecords) {
    struct Case {
        const char* name;
        romwriter::RomSpec spec;
        RomBannerStatus status;
        size_t partFrom;      // image offset the part record starts at
        size_t partZeroFrom;  // part record bytes from here on are zero; 0: no part
    };
    romwriter::RomSpec placed;
    placed.bannerOffset = 0x8000;
    placed.banner->version = NDS_BANNER_VER_DSi;
    placed.minimumSize = 0x10000;
    romwriter::RomSpec atZero;
    atZero.bannerAtZero = true;
    atZero.minimumSize = 0x10000;
    romwriter::RomSpec cutShort = placed;
    cutShort.minimumSize = 0;
    cutShort.truncateTo = 0x8000 + 0x1000;
    romwriter::RomSpec pastEnd;
    pastEnd.banner.reset();
    pastEnd.bannerOffset = 0x40000;
    // An original banner that ends with the file is whole; one byte less is not.
    romwriter::RomSpec endsWithFile;
    endsWithFile.bannerOffset = 0x8000;
    endsWithFile.truncateTo = 0x8000 + NDS_BANNER_SIZE_ORIGINAL;
    romwriter::RomSpec oneByteShort = endsWithFile;
    oneByteShort.truncateTo = 0x8000 + NDS_BANNER_SIZE_ORIGINAL - 1;
    // A version 0x0003 banner needs its Korean slot in the file.
    romwriter::RomSpec koreanCut = endsWithFile;
    koreanCut.banner->version = NDS_BANNER_VER_ZH_KO;
    // An unknown version is measured as an original banner.
    romwriter::RomSpec unknown = endsWithFile;
    unknown.banner->version = 0x0042;
    romwriter::RomSpec unknownCut = oneByteShort;
    unknownCut.banner->version = 0x0042;
    const std::vector<Case> cases = {
        {"placed", placed, ROM_BANNER_READ, 0x8000, NDS_BANNER_SIZE},
        {"offset 0 is no banner", atZero, ROM_BANNER_NONE, 0, 0},
        {"cut by the end of the file", cutShort, ROM_BANNER_UNREADABLE, 0x8000, 0x1000},
        {"past the end of the file", pastEnd, ROM_BANNER_UNREADABLE, 0, 0},
        {"ending with the file", endsWithFile, ROM_BANNER_READ, 0x8000, NDS_BANNER_SIZE_ORIGINAL},
        {"one byte short", oneByteShort, ROM_BANNER_UNREADABLE, 0x8000,
         NDS_BANNER_SIZE_ORIGINAL - 1},
        {"version 0x0003 without its Korean slot", koreanCut, ROM_BANNER_UNREADABLE, 0x8000,
         NDS_BANNER_SIZE_ORIGINAL},
        {"unknown version, original length", unknown, ROM_BANNER_READ, 0x8000,
         NDS_BANNER_SIZE_ORIGINAL},
        {"unknown version, one byte short", unknownCut, ROM_BANNER_UNREADABLE, 0x8000,
         NDS_BANNER_SIZE_ORIGINAL - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = romwriter::buildRom(c.spec);
        const std::string path = put("banner.nds", image);
        RomBannerStatus status = ROM_BANNER_READ;
        sNDSBannerExt* banner = getRomBannerStatus(path.c_str(), &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(banner != nullptr, c.status == ROM_BANNER_READ);
        sNDSBannerExt* plain = getRomBanner(path.c_str());
        EXPECT_EQ(plain != nullptr, banner != nullptr);
        if (banner && plain) {
            EXPECT_EQ(std::memcmp(banner, plain, sizeof(*banner)), 0);
        }
        free(plain);
        sNDSBannerExt* part = getRomBannerPart(path.c_str());
        ASSERT_EQ(part != nullptr, c.partZeroFrom != 0);
        if (banner) {
            EXPECT_EQ(std::memcmp(banner, part, sizeof(*banner)), 0);
        }
        if (part) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(part);
            EXPECT_EQ(std::memcmp(bytes, image.data() + c.partFrom, c.partZeroFrom), 0);
            for (size_t i = c.partZeroFrom; i < NDS_BANNER_SIZE; i++) ASSERT_EQ(bytes[i], 0) << i;
        }
        free(part);
        free(banner);
    }
    EXPECT_EQ(getRomBannerStatus("sd:/missing.nds", nullptr), nullptr);
    RomBannerStatus missing = ROM_BANNER_READ;
    EXPECT_EQ(getRomBannerStatus("sd:/missing.nds", &missing), nullptr);
    EXPECT_EQ(missing, ROM_BANNER_UNREADABLE);
}

TEST_F(RomTest, BannerCrcs) {
    for (uint16_t version :
         {NDS_BANNER_VER_ORIGINAL, NDS_BANNER_VER_ZH, NDS_BANNER_VER_ZH_KO, NDS_BANNER_VER_DSi}) {
        SCOPED_TRACE(version);
        romwriter::BannerSpec spec;
        spec.version = version;
        spec.titles[1] = romwriter::utf16("Title");
        Bytes record = romwriter::buildBanner(spec);
        const auto* banner = reinterpret_cast<const sNDSBannerExt*>(record.data());
        const int defined = version == NDS_BANNER_VER_DSi ? 4 : version;
        for (int i = 0; i < defined; i++) EXPECT_EQ(romBannerCRC16(banner, i), banner->crc[i]) << i;
        for (int i = 0; i < defined; i++) {
            SCOPED_TRACE(i);
            spec.wrongCrc = i;
            Bytes spoiled = romwriter::buildBanner(spec);
            const auto* b = reinterpret_cast<const sNDSBannerExt*>(spoiled.data());
            EXPECT_NE(romBannerCRC16(b, i), b->crc[i]);
        }
    }
    Bytes record(NDS_BANNER_SIZE, 0);
    EXPECT_EQ(romBannerCRC16(reinterpret_cast<const sNDSBannerExt*>(record.data()), 4), 0);
}

TEST_F(RomTest, GameTitles) {
    struct Case {
        const char* name;
        int language;
        // The own title is written only for languages other than 1, whose own slot is the English
        // one.
        std::u16string english, own;  // slot 1, and the language's own slot
        bool full;
        std::string expected;
    };
    const std::u16string three = u"Name\nSubtitle\nPublisher";
    // In the accents row 0xF3 becomes o and 0xE1 becomes a, while 0xE9 stays as that single byte.
    // In the low byte row 0x3042 gives 0x42 and 0x0141 gives 0x41. The last row shows that an
    // empty slot is a title of its own: the call succeeds with an empty string and does not turn
    // to English.
    const std::vector<Case> cases = {
        {"first line", 1, three, u"", false, "Name"},
        {"whole title", 1, three, u"", true, "Name\nSubtitle\nPublisher"},
        {"Japanese shows English", 0, u"English", u"Nihongo", false, "English"},
        {"Chinese shows English", 6, u"English", u"Zhongwen", false, "English"},
        {"French own slot", 2, u"English", u"Francais", false, "Francais"},
        {"Korean own slot", 7, u"English", u"Hangug", false, "Hangug"},
        {"accents", 1, units({'C', 0xF3, 'd', 0xE1, 0xE9}), u"", false, "Coda\xE9"},
        {"low byte only", 1, units({0x3042, 0x0141}), u"", false, "\x42\x41"},
        {"empty slot", 3, u"English", u"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The title's language comes from the host settings, so the host is set up anew for each
        // row before the title is read.
        start(c.language);
        romwriter::BannerSpec spec;
        spec.version = NDS_BANNER_VER_ZH_KO;
        // Otherwise the writer would copy the English title into the unset slots, and the row with
        // the empty slot would hold text.
        spec.copyEnglish = false;
        spec.titles[1] = c.english;
        if (c.language != 1) spec.titles[c.language] = c.own;
        Bytes record = romwriter::buildBanner(spec);
        char out[NDS_TITLE_OUT_SIZE];
        // A filler other than zero makes a missing terminator visible.
        std::memset(out, 0x55, sizeof(out));
        ASSERT_TRUE(getGameTitle(reinterpret_cast<sNDSBannerExt*>(record.data()), out, c.full));
        EXPECT_EQ(std::string(out), c.expected);
        // A slot gives at most 128 characters, so index 128 is the last place a terminator can be
        // needed, and it is zero for short titles too.
        EXPECT_EQ(out[128], 0);
    }
}

TEST_F(RomTest, TitleWithoutTerminatorFillsTheBuffer) {
    romwriter::BannerSpec spec;
    // All 128 units are used and no zero follows, so the reader has to stop by count. The filler
    // in the buffer then shows whether it added the terminator itself.
    spec.titles[1] = std::u16string(NDS_BANNER_TITLE_UNITS, u'W');
    Bytes record = romwriter::buildBanner(spec);
    char out[NDS_TITLE_OUT_SIZE];
    std::memset(out, 0x55, sizeof(out));
    ASSERT_TRUE(getGameTitle(reinterpret_cast<sNDSBannerExt*>(record.data()), out, false));
    EXPECT_EQ(std::string(out), std::string(128, 'W'));
}

// The Korean slot lies past a version 1 banner: what follows it in the file
// is shown.
TEST_F(RomTest, KoreanSlotBeyondAnOriginalBanner) {
    start(7);
    romwriter::RomSpec spec;
    spec.bannerOffset = 0x8000;
    // A title in the English slot tells a fallback apart from the text that follows the banner.
    spec.banner->titles[1] = romwriter::utf16("English");
    // Slot 7 starts at 0x8940, which is 0x100 bytes past the end of the original banner at 0x8840.
    // The patch puts five UTF-16 units there and makes the file long enough to hold them.
    const uint32_t korean = 0x8000 + 0x240 + 7 * 0x100;
    spec.patches = {{korean, {'A', 0, 'f', 0, 't', 0, 'e', 0, 'r', 0}}};
    const std::string path = put("v1.nds", romwriter::buildRom(spec));
    sNDSBannerExt* banner = getRomBanner(path.c_str());
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->version, NDS_BANNER_VER_ORIGINAL);
    char out[NDS_TITLE_OUT_SIZE];
    ASSERT_TRUE(getGameTitle(banner, out, false));
    EXPECT_STREQ(out, "After");
    free(banner);
}

TEST_F(RomTest, Sizes) {
    struct Case {
        size_t bytes;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {1023, "Size: 1023B"}, {4 << 20, "Size: 4.00MB"}, {0x4401, "Size: 17.00KB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Without a banner the file name stands in the title's place, so
        // the size is on row 2.
        romwriter::RomSpec spec;
        spec.bannerAtZero = true;
        spec.minimumSize = uint32_t(c.bytes);
        spec.truncateTo = uint32_t(c.bytes);
        const std::string path = put("sized.nds", romwriter::buildRom(spec));
        EXPECT_EQ(getRomSize(path.c_str()), c.bytes);
        printRomInfo(path.c_str());
        EXPECT_EQ(trimmed(2), c.shown);
    }
}

TEST_F(RomTest, SummaryScreen) {
    romwriter::RomSpec spec;
    spec.gameTitle = "LONGLABEL123";
    spec.gameCode = "KGXE";
    spec.banner->titles[1] = u"Name\nSubtitle\nPublisher";
    spec.minimumSize = 0x8000;
    const std::string path = put("roms/game.nds", romwriter::buildRom(spec));
    consoleSelect(&topScreen);
    hostPrintf("stale");
    printRomInfo(path.c_str());
    const std::vector<std::string> expected = {"Name",
                                               "Subtitle",
                                               "Publisher",
                                               "",
                                               "Size: 32.00KB",
                                               "Label: LONGLABEL123",
                                               "Game Code: KGXE",
                                               "",
                                               "sd:/roms/game.nds",
                                               ""};
    for (size_t row = 0; row < expected.size(); row++)
        EXPECT_EQ(trimmed(int(row)), expected[row]) << row;
    EXPECT_EQ(testing_support::screenColours(true)[0].substr(0, 4), "wwww");
}

// An image without a banner shows its file name as the title and the rest
// as usual; one whose banner is not wholly in the file shows only that it
// could not be read.
TEST_F(RomTest, SummaryWithoutABanner) {
    struct Case {
        const char* name;
        romwriter::RomSpec spec;
        std::string file;
        std::vector<std::string> rows;
    };
    romwriter::RomSpec none;
    none.bannerAtZero = true;
    none.gameTitle = "HOMEBREW";
    none.minimumSize = 0x8000;
    romwriter::RomSpec cut;
    cut.bannerOffset = 0x8000;
    cut.truncateTo = 0x8000 + 0x100;
    romwriter::RomSpec far;
    far.banner.reset();
    far.bannerOffset = 0x40000;
    const std::vector<Case> cases = {
        {"no banner",
         none,
         "roms/my game.nds",
         {"my game.nds", "", "Size: 32.00KB", "Label: HOMEBREW", "Game Code: ####", "",
          "sd:/roms/my game.nds", ""}},
        {"a name with a control byte",
         none,
         "roms/a\x01"
         "b.nds",
         {"a?b.nds", "", "Size: 32.00KB"}},
        {"banner cut by the end", cut, "cut.nds", {"Could not read banner.", ""}},
        {"banner past the end", far, "far.nds", {"Could not read banner.", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(c.file, romwriter::buildRom(c.spec));
        printRomInfo(path.c_str());
        for (size_t row = 0; row < c.rows.size(); row++)
            EXPECT_EQ(trimmed(int(row)), c.rows[row]) << row;
    }
}

// Figures of an independent reading of each corpus image.
TEST_F(RomTest, CorpusImages) {
    REQUIRE_CORPUS();
    struct Expected {
        const char* file;
        unsigned long long size;
        bool headerCrcOk;
        uint16_t headerCrc;  // computed over 0x000-0x15D
        uint32_t bannerOffset;
        uint16_t version;       // 0: no banner
        unsigned crcValid;      // bit i: crc[i] matches its range
        uint16_t crc0;          // computed crc[0]
        const char* firstLine;  // English, first line
    };
    const std::vector<Expected> table = {
        {"DSCord.nds", 339968, true, 0x8D48, 0x40E00, 0x0001, 0x1, 0x4864, "DSCord"},
        {"Konotsu-Gunner.nds", 2528768, true, 0x2BCB, 0x267200, 0x0001, 0x1, 0x59D9,
         "Konotsu Gunner"},
        {"NDS_Music_Player.nds", 145408, true, 0x7418, 0x1F600, 0x0103, 0xF, 0x74CB, "SSEQPlayer"},
        {"ToolchainGenericDS-argvtest.nds", 990784, true, 0x06CF, 0xF1600, 0x0001, 0x1, 0x88DB,
         "ToolchainGenericDS SDK"},
        {"ToolchainGenericDS-argvtest.srl", 1015808, true, 0x9306, 0xF5C00, 0x0001, 0x1, 0xD4E2,
         "ToolchainGenericDS-argvtest"},
        {"armwrestler.nds", 35849, true, 0x6934, 0x0, 0, 0, 0, nullptr},
        {"b9sTool-boot.nds", 316416, true, 0x6A7D, 0x4B000, 0x0001, 0x1, 0x3B4D,
         "b9sTool_11.4-11.7"},
        {"dsi-language-compiler_rom.nds", 38464, false, 0x1E35, 0x0, 0, 0, 0, nullptr},
        {"dsorganize-3-1129.nds", 2894400, true, 0x28E0, 0x2C2200, 0x0001, 0x1, 0xFACF,
         "DSOrganize"},
        {"micrecord.nds", 135744, true, 0xD854, 0x20A00, 0x0001, 0x1, 0xF17D, "micrecord"},
        {"moonshell.nds", 1585737, true, 0x79B6, 0x182A00, 0x0001, 0x1, 0xFACF, "DSOrganize"},
        {"nesDS.nds", 463872, true, 0x4CDD, 0x6F000, 0x0001, 0x1, 0x348D, "nesDS"},
        {"nflib-animation.nds", 337920, true, 0xA80A, 0x3C800, 0x0001, 0x1, 0x76D6, "Text 1"},
        {"periph_slot2.nds", 103424, true, 0x0A92, 0x16600, 0x0001, 0x1, 0xAA3A,
         "Slot-2 peripheral example"},
        {"rockwrestler.nds", 39433, true, 0xE297, 0x0, 0, 0, 0, nullptr},
        {"totp-nds.dsi", 278528, true, 0xDA77, 0x3BE00, 0x0001, 0x1, 0xB875, "totp-nds (DSi)"},
        {"totp-nds.nds", 247808, true, 0xB964, 0x34400, 0x0001, 0x1, 0x037A, "totp-nds"},
        {"totp-test.dsi", 167436, false, 0x1BCC, 0x0, 0, 0, 0, nullptr},
    };
    std::vector<std::string> names;
    for (const std::string& image : testing_support::corpusImages())
        names.push_back(image.substr(image.find_last_of('/') + 1));
    std::vector<std::string> listed;
    for (const Expected& e : table) listed.push_back(e.file);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, listed) << "the table names every corpus image";

    for (const Expected& e : table) {
        SCOPED_TRACE(e.file);
        const std::string path =
            put(e.file, romwriter::readFile(testing_support::corpusPath(e.file)));
        EXPECT_EQ(getRomSize(path.c_str()), e.size);
        tDSiHeader* header = getRomHeader(path.c_str());
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(romHeaderCRC16(&header->ndshdr), e.headerCrc);
        EXPECT_EQ(romHeaderCRC16(&header->ndshdr) == header->ndshdr.headerCRC16, e.headerCrcOk);
        EXPECT_EQ(header->ndshdr.bannerOffset, e.bannerOffset);
        free(header);
        RomBannerStatus status;
        sNDSBannerExt* banner = getRomBannerStatus(path.c_str(), &status);
        if (!e.version) {
            // Offset 0: no banner, and the file name shows in the title's place.
            EXPECT_EQ(banner, nullptr);
            EXPECT_EQ(status, ROM_BANNER_NONE);
            printRomInfo(path.c_str());
            EXPECT_EQ(trimmed(0), e.file);
            EXPECT_EQ(trimmed(2).rfind("Size: ", 0), 0u) << trimmed(2);
            continue;
        }
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->version, e.version);
        EXPECT_EQ(romBannerCRC16(banner, 0), e.crc0);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(romBannerCRC16(banner, i) == banner->crc[i], bool(e.crcValid >> i & 1)) << i;
        char out[NDS_TITLE_OUT_SIZE];
        ASSERT_TRUE(getGameTitle(banner, out, false));
        EXPECT_STREQ(out, e.firstLine);
        free(banner);
    }
}
