// The system-memory forwarder builder: header merge, banner checks and
// normalisation, the DSiWare question, the path field and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console_frontend.h"
#include "install_steps.h"
#include "main.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

// The image that build forwards to unless a test gives another path. It has no device prefix, and
// neither has the path field of the finished copy.
const char* const TARGET = "/roms/game.nds";
// The template's place on the card as the builder is told it; the tests read the result back
// through WORKING_COPY.
const char* const COPY = "sd:/_nds/template.dsi";

struct BuilderTest : CardTest {
    void SetUp() override { start(true); }

    // Builds with `keys` answering the questions; false when the script ran
    // out, that is, an unexpected question was asked.
    // A build may follow another whose last press is still held, hence the
    // release first.
    bool build(const std::string& keys, bool* result, const char* path = TARGET) {
        const std::string script = keys.empty() ? keys : "wait " + keys;
        return testing_support::runWithKeys(script, [&] {
            *result = install_steps::_generateForwarder(consoleFrontend(), path, COPY);
        });
    }

    Bytes workingCopy() const { return sd.read(WORKING_COPY); }
    // The template's offset serves for the finished copy too, since the merge leaves that header
    // field alone.
    uint32_t bannerOffset() const { return read32(sdTemplate, HEADER_BANNER_OFFSET); }

    Bytes bannerOf(const Bytes& image) const {
        return Bytes(image.begin() + bannerOffset(),
                     image.begin() + bannerOffset() + NDS_BANNER_SIZE);
    }
};

// The banner record of a target image, as the reader would give it.
Bytes targetBanner(const Bytes& image) {
    // Bytes past the end of the file stay zero. The offset must lie within the image, or the
    // subtraction below would wrap around.
    const uint32_t offset = read32(image, HEADER_BANNER_OFFSET);
    Bytes record(NDS_BANNER_SIZE, 0);
    std::copy_n(image.begin() + offset, std::min<size_t>(NDS_BANNER_SIZE, image.size() - offset),
                record.begin());
    return record;
}

// The range has to lie inside b; nothing is checked here.
Bytes slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

const size_t TITLE_BYTES = 0x100;
// Slots are 0x100 bytes each from 0x240 on: slot 1, English, is at 0x340, slot 6 at 0x840 and slot
// 7 at 0x940. A banner of 0x840 bytes thus ends just before slot 6.
size_t titleOffset(int slot) {
    return 0x240 + slot * TITLE_BYTES;
}

// Junk after a banner's end in the file, where the record's later slots and
// DSi part are read from.
void junkAfterBanner(romwriter::RomSpec& spec, uint32_t bannerLength) {
    const uint32_t offset = 0x8000;
    spec.bannerOffset = offset;
    Bytes junk(NDS_BANNER_SIZE - bannerLength);
    // The bytes run 3, 10, 17 and so on modulo 256, so they cannot be mistaken for a fill of zeros
    // or 0xFF.
    for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(i * 7 + 3);
    spec.patches.push_back({offset + bannerLength, junk});
}

}  // namespace

TEST_F(BuilderTest, BannerOfEveryKind) {
    // ENGLISH means the slot is filled with the banner's own title 1; STORED means it comes
    // through as it was read.
    enum Slot { ENGLISH, STORED };
    struct Case {
        const char* name;
        uint16_t version;
        uint32_t length;  // banner bytes in the image
        int wrongCrc;
        Slot slot6, slot7;
        bool dsiKept;
        uint16_t versionWritten;
    };
    // A version that has no Chinese or Korean title gets the English one there: the original
    // banner ends at 0x840, so what was read for slots 6 and 7 is junk. Version 0 is unknown and
    // nothing is filled in, so its junk stays. A DSi banner keeps its extra part and version
    // 0x0103 only while crc[3] is right; otherwise it is written as 0x0003.
    const std::vector<Case> cases = {
        {"original", NDS_BANNER_VER_ORIGINAL, 0x840, -1, ENGLISH, ENGLISH, false, 0x0003},
        {"chinese", NDS_BANNER_VER_ZH, 0x940, -1, STORED, ENGLISH, false, 0x0003},
        {"korean", NDS_BANNER_VER_ZH_KO, 0xA40, -1, STORED, STORED, false, 0x0003},
        {"dsi", NDS_BANNER_VER_DSi, 0x23C0, -1, STORED, STORED, true, 0x0103},
        {"dsi, wrong crc[3]", NDS_BANNER_VER_DSi, 0x23C0, 3, STORED, STORED, false, 0x0003},
        {"unknown version 0", 0x0000, 0x840, -1, STORED, STORED, false, 0x0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        romwriter::RomSpec spec = targetSpec();
        spec.banner->version = c.version;
        spec.banner->wrongCrc = c.wrongCrc;
        spec.banner->titles[6] = romwriter::utf16("Chinese title");
        spec.banner->titles[7] = romwriter::utf16("Korean title");
        junkAfterBanner(spec, c.length);
        const Bytes image = romwriter::buildRom(spec);
        putTarget(image);
        const Bytes stored = targetBanner(image);

        bool built = false;
        ASSERT_TRUE(build("", &built));
        ASSERT_TRUE(built);
        const Bytes banner = bannerOf(workingCopy());
        const Bytes english = slice(stored, titleOffset(1), TITLE_BYTES);
        EXPECT_EQ(slice(banner, titleOffset(6), TITLE_BYTES),
                  c.slot6 == ENGLISH ? english : slice(stored, titleOffset(6), TITLE_BYTES));
        EXPECT_EQ(slice(banner, titleOffset(7), TITLE_BYTES),
                  c.slot7 == ENGLISH ? english : slice(stored, titleOffset(7), TITLE_BYTES));
        // Icon, palette and the first six titles always come through.
        EXPECT_EQ(slice(banner, 0x20, 0x820), slice(stored, 0x20, 0x820));
        const size_t dsiPart = NDS_BANNER_DSI_PART_START;
        const Bytes tail = slice(banner, dsiPart, NDS_BANNER_SIZE - dsiPart);
        // crc[3] is the word at offset 8 and covers the DSi part. Both are kept together or
        // cleared together, the part to 0xFF and the checksum to 0.
        if (c.dsiKept) {
            EXPECT_EQ(tail, slice(stored, dsiPart, NDS_BANNER_SIZE - dsiPart));
            EXPECT_EQ(read16(banner, 2 + 3 * 2), read16(stored, 2 + 3 * 2));
        } else {
            EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0xFF; }));
            EXPECT_EQ(read16(banner, 2 + 3 * 2), 0);
        }
        EXPECT_EQ(read16(banner, 0), c.versionWritten);
        // Each checksum starts at 0x20, so the lengths end at 0x840, 0x940 and 0xA40. The three
        // must be right whatever version was read, because the written version covers both added
        // titles.
        const size_t lengths[3] = {0x820, 0x920, 0xA20};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(read16(banner, 2 + i * 2), crc16(banner.data() + 0x20, lengths[i])) << i;
    }
}

// The checksum that covers the version's full length decides: crc[0] for the original, crc[1] for
// Chinese, crc[2] for Korean. A wrong one for a shorter length does not matter.
TEST_F(BuilderTest, BannerCrcOfTheVersionDecides) {
    struct Case {
        const char* name;
        uint16_t version;
        int wrongCrc;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"original, wrong crc[0]", NDS_BANNER_VER_ORIGINAL, 0, false},
        {"chinese, wrong crc[1]", NDS_BANNER_VER_ZH, 1, false},
        {"chinese, wrong crc[0] only", NDS_BANNER_VER_ZH, 0, true},
        {"korean, wrong crc[2]", NDS_BANNER_VER_ZH_KO, 2, false},
        {"korean, wrong crc[1] only", NDS_BANNER_VER_ZH_KO, 1, true},
        {"dsi, wrong crc[0]", NDS_BANNER_VER_DSi, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        romwriter::RomSpec spec = targetSpec();
        spec.banner->version = c.version;
        spec.banner->wrongCrc = c.wrongCrc;
        putTarget(romwriter::buildRom(spec));
        bool built = true;
        // A refused build waits on its message until A is pressed; an accepted one must not need a
        // key.
        ASSERT_TRUE(build(c.accepted ? "" : "A", &built));
        EXPECT_EQ(built, c.accepted);
        if (!c.accepted) {
            EXPECT_NE(
                logText().find("Error: Icon/Title CRC check failed. This ROM may be corrupt."),
                std::string::npos)
                << logText();
            // The banner check comes after the template copy and before the merge, so a refusal
            // leaves the plain template.
            EXPECT_EQ(workingCopy(), sdTemplate);
        }
    }
}

TEST_F(BuilderTest, HeaderMergeAndPathField) {
    // Four different letters show the byte order of the title ID at 0x230: 0x41424344 is stored as
    // 44 43 42 41, the reverse of the game code at 0x0C.
    romwriter::RomSpec spec = targetSpec("ABCD");
    spec.makerCode = "ZZ";
    putTarget(romwriter::buildRom(spec));
    bool built = false;
    ASSERT_TRUE(build("", &built));
    ASSERT_TRUE(built);

    const Bytes copy = workingCopy();
    ASSERT_EQ(copy.size(), sdTemplate.size());
    // The explicit length 12 keeps the two zero bytes, which a plain C string would drop.
    EXPECT_EQ(std::string(copy.begin(), copy.begin() + 12), std::string("TARGETGAME\0\0", 12));
    EXPECT_EQ(std::string(copy.begin() + 12, copy.begin() + 16), "ABCD");
    EXPECT_EQ(read32(copy, 0x230), 0x41424344u);
    EXPECT_EQ(slice(copy, 0x230, 4), (Bytes{0x44, 0x43, 0x42, 0x41}));
    EXPECT_TRUE(headerCrcValid(copy));
    // Maker code, title kind and banner offset stay the template's.
    EXPECT_EQ(slice(copy, 0x10, 2), slice(sdTemplate, 0x10, 2));
    EXPECT_EQ(read32(copy, 0x234), TID_HIGH_DSIWARE);

    // The whole field is compared, so the path must be followed by zeros to the end and not by
    // leftovers.
    const Bytes field = slice(copy, SDCARD_PATH_OFFSET, SDCARD_PATH_LENGTH);
    Bytes expected(SDCARD_PATH_LENGTH, 0);
    std::memcpy(expected.data(), TARGET, strlen(TARGET));
    EXPECT_EQ(field, expected);

    // Everything else is the template's.
    Bytes masked = copy, original = sdTemplate;
    // Zeroes the same range in both images, so that after the changed ranges are masked a single
    // differing byte elsewhere fails the comparison.
    auto blank = [&](size_t offset, size_t size) {
        std::fill_n(masked.begin() + offset, size, 0);
        std::fill_n(original.begin() + offset, size, 0);
    };
    blank(0x000, 0x10);
    blank(0x15E, 2);
    blank(0x230, 4);
    blank(bannerOffset(), NDS_BANNER_SIZE);
    blank(SDCARD_PATH_OFFSET, SDCARD_PATH_LENGTH);
    EXPECT_TRUE(masked == original);

    expectLine({{"Template copied to SD.", 'w'}});
    std::vector<std::string> rows = log();
    auto created = std::find(rows.begin(), rows.end(), "Forwarder created.");
    ASSERT_NE(created, rows.end());
    EXPECT_EQ(*(created + 1), "");
}

// Two wrong checksums in one image show the order of the checks: the header's message appears and
// the banner's does not.
TEST_F(BuilderTest, BadHeaderCrcRefusedBeforeTheBanner) {
    romwriter::RomSpec spec = targetSpec();
    spec.wrongHeaderCrc = true;
    spec.banner->wrongCrc = 0;  // would be refused too, had the banner been read
    putTarget(romwriter::buildRom(spec));
    bool built = true;
    ASSERT_TRUE(build("A", &built));
    EXPECT_FALSE(built);
    expectLine({{"Error: ", 'r'}, {"Header CRC check failed. This", 'y'}});
    EXPECT_EQ(logText().find("Icon/Title"), std::string::npos);
    expectLine({{"Installation failed.", 'r'}});
    expectLine({{"Okay - [A]", 'w'}});
    EXPECT_EQ(workingCopy(), sdTemplate);
}

TEST_F(BuilderTest, DSiWareQuestionOnlyForDSiHeaders) {
    struct Case {
        const char* name;
        bool dsi;
        uint8_t unitCode;
        uint32_t tidHigh;
        bool asked;
        bool built;  // with Yes where asked, No for the first case
    };
    // The question depends on two things, a DSi header and the title kind at 0x234. A plain DS
    // image may have ARM code at that place, such as 0xE3A00013 here, so its value must not be
    // taken for a title kind.
    const std::vector<Case> cases = {
        {"DSiWare, No", true, 0x03, 0x00030004, true, false},
        {"DSiWare, Yes", true, 0x03, 0x00030004, true, true},
        {"DSi system tool kind", true, 0x02, 0x00030015, true, true},
        {"DSi-enhanced cartridge", true, 0x02, 0x00030000, false, true},
        {"plain DS header, ARM code at 0x234", false, 0x00, 0xE3A00013, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen(&bottomScreen);
        romwriter::RomSpec spec = targetSpec();
        spec.dsi = c.dsi;
        spec.unitCode = c.unitCode;
        spec.tidHigh = c.tidHigh;
        if (!c.dsi) {
            const uint32_t v = c.tidHigh;
            spec.patches.push_back(
                {0x234, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}});
        }
        putTarget(romwriter::buildRom(spec));
        bool built = !c.built;
        // No question may come where none is expected: the script would run out.
        const char* keys = !c.asked ? "" : c.built ? "A" : "B A";
        // B answers No and the A after it acknowledges the failure; A alone answers Yes.
        ASSERT_TRUE(build(keys, &built));
        EXPECT_EQ(built, c.built);
        EXPECT_EQ(logHas("This is a DSiWare title!"), c.asked);
        if (c.asked) {
            expectLine({{"This is a DSiWare title!", 'y'}});
            EXPECT_TRUE(logHas("You can install directly using"));
            EXPECT_TRUE(logHas("Larkspur instead, for full"));
            EXPECT_TRUE(logHas("compatibility."));
            EXPECT_TRUE(logHas("Install anyway?"));
        }
        if (!c.built) {
            EXPECT_NE(logText().find("Error: User cancelled install."), std::string::npos);
            // The question comes after the template copy, so the untouched template is left on the
            // card.
            EXPECT_EQ(workingCopy(), sdTemplate);
        }
    }
}

TEST_F(BuilderTest, PathFieldLimit) {
    struct Case {
        size_t length;
        bool accepted;
    };
    // The field holds 252 bytes with the ending zero, so 251 characters are the longest path that
    // fits.
    for (const Case& c :
         std::vector<Case>{{SDCARD_PATH_LENGTH - 1, true}, {SDCARD_PATH_LENGTH, false}}) {
        SCOPED_TRACE(c.length);
        clearScreen(&bottomScreen);
        // /roms/ and .nds make up the 10 characters taken off: a path of 252 needs 242 times p.
        const std::string path = "/roms/" + std::string(c.length - 10, 'p') + ".nds";
        ASSERT_EQ(path.size(), c.length);
        putTarget(romwriter::buildRom(targetSpec()), path);
        const std::string old = "old working copy";
        if (!c.accepted) sd.write(WORKING_COPY, old);
        bool built = !c.accepted;
        ASSERT_TRUE(build(c.accepted ? "" : "A", &built, path.c_str()));
        EXPECT_EQ(built, c.accepted);
        if (c.accepted) {
            const Bytes copy = workingCopy();
            EXPECT_EQ(std::string(copy.begin() + SDCARD_PATH_OFFSET,
                                  copy.begin() + SDCARD_PATH_OFFSET + c.length),
                      path);
            // With 251 characters the zero takes the field's last byte, and the fence behind it
            // must be intact.
            EXPECT_EQ(copy[SDCARD_PATH_OFFSET + c.length], 0);
            EXPECT_EQ(slice(copy, SDCARD_PATH_OFFSET + SDCARD_PATH_LENGTH, FENCE_SIZE),
                      Bytes(FENCE_SIZE, FENCE));
        } else {
            EXPECT_NE(logText().find("Path too long for the forwarder (252 of 251 characters)."),
                      std::string::npos)
                << logText();
            // Refused before anything was written: the old copy is still there.
            EXPECT_EQ(workingCopy(), Bytes(old.begin(), old.end()));
            EXPECT_FALSE(logHas("Template copied to SD."));
        }
    }
}

TEST_F(BuilderTest, TemplateCopyCutShort) {
    putTarget(romwriter::buildRom(targetSpec()));
    // The card is full after 1000 bytes, in the middle of the template.
    hostSetWriteLimit("sd", 1000);
    bool built = true;
    ASSERT_TRUE(build("A", &built));
    EXPECT_FALSE(built);
    const std::string text = logText();
    EXPECT_NE(text.find("Template copy failed."), std::string::npos) << text;
    EXPECT_NE(text.find(COPY), std::string::npos) << text;
    EXPECT_NE(text.find(strerror(ENOSPC)), std::string::npos) << text;
    EXPECT_FALSE(logHas("Template copied to SD."));
    EXPECT_FALSE(logHas("Forwarder created."));
    // The cut copy would hold the full card's last free space.
    EXPECT_FALSE(sd.exists(WORKING_COPY));
}

// Even with the template copied, the build must report failure when the merged data cannot be
// written back.
TEST_F(BuilderTest, WriteBackThatFailsIsNoForwarder) {
    putTarget(romwriter::buildRom(targetSpec()));
    // Room for the template copy, none for the merged header.
    hostSetWriteLimit("sd", (long long)sdTemplate.size() + 100);
    bool built = true;
    ASSERT_TRUE(build("A", &built));
    EXPECT_FALSE(built);
    EXPECT_NE(logText().find("Could not write the forwarder:"), std::string::npos) << logText();
    EXPECT_FALSE(logHas("Forwarder created."));
    // A complete copy stays, as it does after any later step fails.
    EXPECT_EQ(workingCopy().size(), sdTemplate.size());
}

TEST_F(BuilderTest, WorkingCopyThatCannotBeUpdated) {
    // The two targets have different game codes: if the second build merged its header into the
    // copy, that would no longer equal the first one.
    putTarget(romwriter::buildRom(targetSpec("WXYZ")));
    bool built = false;
    ASSERT_TRUE(build("", &built));
    ASSERT_TRUE(built);
    const Bytes first = workingCopy();

    putTarget(romwriter::buildRom(targetSpec("QRST")));
    clearScreen(&bottomScreen);
    hostSetReadOnly("sd", true);
    built = true;
    ASSERT_TRUE(build("A", &built));
    hostSetReadOnly("sd", false);
    EXPECT_FALSE(built);
    // The old copy can be neither replaced nor rewritten: the build ends at
    // the copy, before that copy is read.
    EXPECT_NE(logText().find("Template copy failed."), std::string::npos) << logText();
    EXPECT_FALSE(logHas("Forwarder created."));
    EXPECT_EQ(workingCopy(), first);
}

TEST_F(BuilderTest, DirectoryThatCannotBeMadeIsTheCauseReported) {
    putTarget(romwriter::buildRom(targetSpec()));
    // As on a card mounted read-only: the directory is refused, and the copy
    // into it would find no such directory.
    hostSetOperationHook([](const HostOperation& op) {
        // The hook returns the errno that the operation shall fail with, or 0 to let it go on.
        return op.kind == HOST_OP_MKDIR && op.path == "/_nds" ? EROFS : 0;
    });
    bool built = true;
    ASSERT_TRUE(build("A", &built));
    hostSetOperationHook(nullptr);
    EXPECT_FALSE(built);
    const std::string text = logText();
    EXPECT_NE(text.find("Error: Could not make the directory:"), std::string::npos) << screen();
    EXPECT_TRUE(logHas("/_nds")) << screen();
    EXPECT_TRUE(logHas(strerror(EROFS))) << screen();
    // ENOENT would be the follow-up error of copying into the missing directory; reporting it
    // would hide the cause.
    EXPECT_EQ(text.find(strerror(ENOENT)), std::string::npos) << screen();
    EXPECT_FALSE(logHas("Template copied to SD."));
    EXPECT_FALSE(sd.exists("/_nds"));
    // A directory that is there already is no failure.
    sd.makeDirectory("/_nds");
    hostSetOperationHook(
        [](const HostOperation& op) { return op.kind == HOST_OP_MKDIR ? EEXIST : 0; });
    // built is still false from the refused build, so the true expected below has to come from
    // this one.
    ASSERT_TRUE(build("", &built));
    hostSetOperationHook(nullptr);
    EXPECT_TRUE(built) << screen();
}

// Which real images pass the checks agrees with the corpus analysis: every
// header CRC marked ok passes, both mismatches are refused, and the DSiWare
// question comes only for DSi headers of the DSiWare kind.
TEST_F(BuilderTest, CorpusImages) {
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        bool question;
        bool built;
        uint16_t version;  // written, when built
    };
    // The version is 0x0103 where a DSi part came through, 0x0001 where a banner had to be made
    // and otherwise 0x0003. The two refused images have 0 there, which is not compared.
    const std::vector<Case> cases = {
        {"DSCord.nds", false, true, 0x0003},
        {"Konotsu-Gunner.nds", true, true, 0x0003},
        {"NDS_Music_Player.nds", true, true, 0x0103},
        {"ToolchainGenericDS-argvtest.nds", false, true, 0x0003},
        {"ToolchainGenericDS-argvtest.srl", true, true, 0x0003},
        {"armwrestler.nds", false, true, 0x0001},  // no banner: one is made
        {"b9sTool-boot.nds", false, true, 0x0003},
        {"dsi-language-compiler_rom.nds", false, false, 0},
        {"dsorganize-3-1129.nds", false, true, 0x0003},
        {"micrecord.nds", false, true, 0x0003},
        {"moonshell.nds", false, true, 0x0003},
        {"nesDS.nds", false, true, 0x0003},
        {"nflib-animation.nds", false, true, 0x0003},
        {"periph_slot2.nds", false, true, 0x0003},
        {"rockwrestler.nds", false, true, 0x0001},
        {"totp-nds.dsi", true, true, 0x0003},
        {"totp-nds.nds", false, true, 0x0003},
        {"totp-test.dsi", false, false, 0},
    };
    // An image added to the corpus without a row here fails the test instead of going unnoticed.
    ASSERT_EQ(testing_support::corpusImages().size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        clearScreen(&bottomScreen);
        const Bytes image = romwriter::readFile(testing_support::corpusPath(c.file));
        const std::string path = putTarget(image, std::string("/roms/") + c.file);
        bool built = !c.built;
        // Yes to the question where it comes, then the failure's acknowledgement.
        const std::string keys = std::string(c.question ? "A " : "") + (c.built ? "" : "A");
        ASSERT_TRUE(build(keys, &built, path.c_str()));
        EXPECT_EQ(built, c.built);
        EXPECT_EQ(logHas("This is a DSiWare title!"), c.question);
        if (!c.built) {
            EXPECT_NE(logText().find("Header CRC check failed."), std::string::npos) << logText();
            // A refused image gets no merged copy, so the checks below do not apply to it.
            continue;
        }
        const Bytes copy = workingCopy();
        EXPECT_EQ(slice(copy, 0, 16), slice(image, 0, 16));
        EXPECT_TRUE(headerCrcValid(copy));
        EXPECT_EQ(read16(bannerOf(copy), 0), c.version);
    }
}
