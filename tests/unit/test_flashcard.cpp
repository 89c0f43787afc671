// The flashcard flow in DS mode: the forwarder ROM under /forwarders, its
// header, banner and path field, the replace question and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "console_frontend.h"
#include "install.h"
#include "main.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

// Runs the installer on simulated cards with scripted key presses, then compares the bytes left on
// the card and the lines left on the screen. A run goes from a target ROM put on the card, through
// a working copy of the template, to the forwarder under its final name. FlashcardTest wraps
// install for this; two tests call _generateFcForwarder directly and look at the working copy
// alone. Expected bytes come from fcTemplate and the target itself.
const char* const TARGET = "/roms/game.nds";
const std::string FORWARDER = "/forwarders/game.nds";

// The iterators are unchecked, so offset + size may reach b.size() but must not pass it.
Bytes slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

struct FlashcardTest : CardTest {
    void SetUp() override { start(false); }

    bool install(const std::string& keys, bool* result, const char* path = TARGET) {
        return testing_support::runWithKeys(
            "wait " + keys, [&] { *result = ::install(consoleFrontend(), path, false); });
    }

    // The new banner goes where the template's header points, while the target's banner lies at
    // the offset in its own header, so the tests read the two separately.
    uint32_t bannerOffset() const { return read32(fcTemplate, HEADER_BANNER_OFFSET); }

    // The text may be just the start of the message, such as a file path. The completion line must
    // be missing from the whole log, so check a failure before a successful run writes to the same
    // screen.
    void expectFailure(const std::string& text) {
        EXPECT_NE(logText().find("Error: " + text), std::string::npos) << screen();
        expectLine({{"Installation failed.", 'r'}});
        EXPECT_FALSE(logHas("Installation complete."));
    }
};

}  // namespace

TEST_F(FlashcardTest, ForwarderInDSMode) {
    romwriter::RomSpec spec = targetSpec("ABCD");
    spec.dsi = true;  // a DSi header still gets no DSiWare question here
    spec.unitCode = 0x03;
    const Bytes target = romwriter::buildRom(spec);
    putTarget(target);
    bool installed = false;
    ASSERT_TRUE(install("A B", &installed));
    EXPECT_TRUE(installed);

    const Bytes forwarder = fat.read(FORWARDER);
    EXPECT_TRUE(forwarder == fat.read(FC_WORKING_COPY));
    ASSERT_EQ(forwarder.size(), fcTemplate.size());
    EXPECT_TRUE(slice(forwarder, 0, DSI_HEADER_SIZE) == slice(fcTemplate, 0, DSI_HEADER_SIZE));

    const uint32_t at = bannerOffset();
    const Bytes banner = slice(forwarder, at, NDS_BANNER_SIZE_ORIGINAL);
    const uint32_t targetAt = read32(target, HEADER_BANNER_OFFSET);
    EXPECT_EQ(read16(banner, 0), NDS_BANNER_VER_ORIGINAL);
    EXPECT_EQ(read16(banner, 2), read16(target, targetAt + 2));
    // With i from 1 to 3 this reads the words at 4, 6 and 8, the checksum slots after the first,
    // which must be zero in an original banner.
    for (int i = 1; i < 4; i++) EXPECT_EQ(read16(banner, 2 + 2 * i), 0) << i;
    EXPECT_EQ(slice(banner, 0x0A, NDS_BANNER_SIZE_ORIGINAL - 0x0A),
              slice(target, targetAt + 0x0A, NDS_BANNER_SIZE_ORIGINAL - 0x0A));

    const Bytes field = slice(forwarder, FLASHCARD_PATH_OFFSET, FLASHCARD_PATH_LENGTH);
    // The 14 characters of TARGET go without their NUL into a zeroed field of 251, so the
    // comparison also demands 237 zero bytes behind the path.
    Bytes expected(FLASHCARD_PATH_LENGTH, 0);
    std::memcpy(expected.data(), TARGET, strlen(TARGET));
    EXPECT_EQ(field, expected);

    // Everything else is the template's.
    Bytes masked = forwarder, original = fcTemplate;
    // Zeroing the same two ranges in both copies removes the expected changes, so one comparison
    // covers all the remaining bytes.
    for (Bytes* b : {&masked, &original}) {
        std::fill_n(b->begin() + at, NDS_BANNER_SIZE_ORIGINAL, 0);
        std::fill_n(b->begin() + FLASHCARD_PATH_OFFSET, FLASHCARD_PATH_LENGTH, 0);
    }
    EXPECT_TRUE(masked == original);

    EXPECT_EQ(log()[0], "Installing /roms/game.nds");
    expectLine({{"Template copied to SD.", 'w'}});
    expectLine({{"Forwarder created.", 'w'}});
    expectLine({{"Enough room on SD card?...", 'w'}, {"Yes", 'g'}});
    expectLine({{"Creating forwarder...", 'w'}, {"Done", 'g'}});
    expectLine({{"Installation complete.", 'g'}});
    expectLine({{"Back - [B]", 'w'}});
    EXPECT_FALSE(logHas("This is a DSiWare title!"));
    EXPECT_FALSE(fat.exists("/title"));
}

TEST_F(FlashcardTest, BannerReducedUntested) {
    struct Case {
        const char* name;
        uint16_t version;
        int wrongCrc;
    };
    const std::vector<Case> cases = {
        {"dsi banner", NDS_BANNER_VER_DSi, -1},
        {"original with a wrong crc[0]", NDS_BANNER_VER_ORIGINAL, 0},
        {"korean", NDS_BANNER_VER_ZH_KO, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen(&bottomScreen);
        romwriter::RomSpec spec = targetSpec();
        spec.banner->version = c.version;
        spec.banner->wrongCrc = c.wrongCrc;
        const Bytes target = romwriter::buildRom(spec);
        putTarget(target);
        bool built = false;
        ASSERT_TRUE(testing_support::runWithKeys("", [&] {
            built = install_steps::_generateFcForwarder(consoleFrontend(), TARGET,
                                                        FLASHCARD_TEMPLATE_COPY);
        }));
        ASSERT_TRUE(built);
        const Bytes copy = fat.read(FC_WORKING_COPY);
        const uint32_t at = bannerOffset(), targetAt = read32(target, HEADER_BANNER_OFFSET);
        EXPECT_EQ(read16(copy, at), NDS_BANNER_VER_ORIGINAL);
        EXPECT_EQ(read16(copy, at + 2), read16(target, targetAt + 2));
        EXPECT_EQ(slice(copy, at + 0x20, 0x820), slice(target, targetAt + 0x20, 0x820));
        // Past the original banner the template's area is left alone.
        EXPECT_EQ(slice(copy, at + 0x840, 0x100), slice(fcTemplate, at + 0x840, 0x100));
    }
}

TEST_F(FlashcardTest, ForwarderNames) {
    struct Case {
        const char* target;
        const char* forwarder;
    };
    // The forwarders stay on the card between cases, so the file names must differ: a repeated
    // name would bring up the replace question, which the B in the keys would decline.
    const std::vector<Case> cases = {
        {"/roms/game.nds", "/forwarders/game.nds"},
        {"/game.dsi", "/forwarders/game.dsi"},
        {"/roms/deep/Two Words.nds", "/forwarders/Two Words.nds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        putTarget(romwriter::buildRom(targetSpec()), c.target);
        bool installed = false;
        ASSERT_TRUE(install("A B", &installed, c.target));
        EXPECT_TRUE(installed);
        EXPECT_TRUE(fat.exists(c.forwarder));
        const Bytes forwarder = fat.read(c.forwarder);
        // One byte more than strlen takes in the terminating NUL; a string built from the plain
        // pointer would stop before it.
        EXPECT_EQ(std::string(forwarder.begin() + FLASHCARD_PATH_OFFSET,
                              forwarder.begin() + FLASHCARD_PATH_OFFSET + strlen(c.target) + 1),
                  std::string(c.target, strlen(c.target) + 1));
    }
}

TEST_F(FlashcardTest, ReplaceQuestion) {
    putTarget(romwriter::buildRom(targetSpec()));
    const std::string old = "an older forwarder";
    fat.write(FORWARDER, old);

    // Starts as true so that the refusal has to set it to false.
    bool installed = true;
    // A confirms the install, B declines the replacement and the last A leaves the failure
    // message.
    ASSERT_TRUE(install("A B A", &installed));
    EXPECT_FALSE(installed);
    expectLine({{"Forwarder already exists.", 'y'}});
    expectLine({{"Replace it?", 'y'}});
    expectFailure("User cancelled install.");
    EXPECT_EQ(fat.read(FORWARDER), Bytes(old.begin(), old.end()));

    ASSERT_TRUE(install("A A B", &installed));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(logHas("Deleting:"));
    expectLine({{FORWARDER + "...", 'w'}, {"Done", 'g'}});
    EXPECT_TRUE(fat.read(FORWARDER) == fat.read(FC_WORKING_COPY));
    expectLine({{"Installation complete.", 'g'}});
}

TEST_F(FlashcardTest, Refusals) {
    struct Case {
        const char* name;
        bool wrongHeaderCrc;
        size_t pathLength;  // 0: /roms/game.nds
        long long spare;    // free bytes beyond the image's size; none set when large
        const char* error;
    };
    const long long ANY = 1ll << 40;
    const std::vector<Case> cases = {
        {"header CRC", true, 0, ANY, "Header CRC check failed. This ROM may be corrupt."},
        {"path of 251 characters", false, FLASHCARD_PATH_LENGTH, ANY,
         "Path too long for the forwarder (251 of 250 characters)."},
        {"one byte short of room", false, 0, -1, "Not enough space on SD."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen(&bottomScreen);
        // The folder and the extension take 6 + 4 = 10 characters, so 251 gives 241 times f and a
        // path of 251, one too many once the NUL is counted.
        const std::string path = c.pathLength
                                     ? "/roms/" + std::string(c.pathLength - 10, 'f') + ".nds"
                                     : std::string(TARGET);
        romwriter::RomSpec spec = targetSpec();
        spec.wrongHeaderCrc = c.wrongHeaderCrc;
        putTarget(romwriter::buildRom(spec), path);
        // A spare of -1 leaves free space of the template's size less one byte. ANY marks the
        // cases that keep the card's normal figures.
        if (c.spare != ANY) hostSetStatvfs("fat", false, 64ull << 20, fcTemplate.size() + c.spare);
        bool installed = true;
        ASSERT_TRUE(install("A A", &installed, path.c_str()));
        hostClearStatvfs();
        EXPECT_FALSE(installed);
        expectFailure(c.error);
        EXPECT_FALSE(fat.exists("/forwarders/" + path.substr(path.rfind('/') + 1)));
    }
}

TEST_F(FlashcardTest, PathOf250CharactersFits) {
    const std::string path = "/roms/" + std::string(FLASHCARD_PATH_LENGTH - 11, 'f') + ".nds";
    ASSERT_EQ(path.size(), size_t(FLASHCARD_PATH_LENGTH - 1));
    putTarget(romwriter::buildRom(targetSpec()), path);
    bool built = false;
    ASSERT_TRUE(testing_support::runWithKeys("", [&] {
        built = install_steps::_generateFcForwarder(consoleFrontend(), path.c_str(),
                                                    FLASHCARD_TEMPLATE_COPY);
    }));
    ASSERT_TRUE(built);
    const Bytes copy = fat.read(FC_WORKING_COPY);
    EXPECT_EQ(slice(copy, FLASHCARD_PATH_OFFSET, path.size() + 1),
              Bytes(path.c_str(), path.c_str() + path.size() + 1));
    EXPECT_EQ(slice(copy, FLASHCARD_PATH_OFFSET + FLASHCARD_PATH_LENGTH, FENCE_SIZE),
              Bytes(FENCE_SIZE, FENCE));
}

TEST_F(FlashcardTest, CopyOntoTheCardFails) {
    putTarget(romwriter::buildRom(targetSpec()));
    // Room for the working copy and its write-back, not for the forwarder.
    const long long image = (long long)fcTemplate.size();
    // The limit covers the template copy and the three areas written back, with 500 bytes to
    // spare; the forwarder needs another full image and runs out partway. If the builder wrote
    // much more, the failure would move to the working copy and the FORWARDER check would no
    // longer match.
    hostSetWriteLimit(
        "fat", image + DSI_HEADER_SIZE + NDS_BANNER_SIZE_ORIGINAL + FLASHCARD_PATH_LENGTH + 500);
    bool installed = true;
    ASSERT_TRUE(install("A A", &installed));
    hostSetWriteLimit("fat", -1);
    EXPECT_FALSE(installed);
    expectFailure(FORWARDER);
    EXPECT_NE(logText().find(strerror(ENOSPC)), std::string::npos) << screen();
}
