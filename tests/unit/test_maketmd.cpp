// The title metadata writer: every field of the 520-byte file, sizes and
// digests, replacement, and the failures to start or to write.
#include <gtest/gtest.h>

#include <cstring>

#include "console_frontend.h"
#include "host_crypto.h"
#include "main.h"
#include "maketmd.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

struct MaketmdTest : testing::Test {
    testing_support::TempCard sd;

    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
    }

    int run(const char* app, const char* tmd) {
        int result = -1;
        EXPECT_TRUE(testing_support::runWithKeys(
            "", [&] { result = maketmd(consoleFrontend(), app, tmd); }));
        return result;
    }
};

Bytes sha1(const Bytes& data) {
    Bytes digest(HOST_SHA1_SIZE);
    hostSha1(digest.data(), data.data(), data.size());
    return digest;
}

Bytes slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

// An image of `size` bytes with game code ABCD, maker code 01 and tid_high
// 0x00030004 in its header (when it is long enough to hold one).
Bytes contentImage(size_t size) {
    romwriter::RomSpec spec;
    spec.dsi = true;
    spec.gameCode = "ABCD";
    spec.makerCode = "01";
    spec.tidHigh = 0x00030004;
    Bytes image = romwriter::buildRom(spec);
    const size_t built = image.size();
    // Cuts the built image or extends it with zeros. A size of 0 leaves nothing, not even the
    // header.
    image.resize(size);
    // Only an extended image has a tail to fill. Each byte follows from its position, so index
    // 100000 would get 3100007 modulo 256, which is 103.
    for (size_t i = built; i < size; i++) image[i] = uint8_t(i * 31 + 7);
    return image;
}

}  // namespace

TEST_F(MaketmdTest, EveryField) {
    const Bytes image = contentImage(300000);
    sd.write("/content/00000000.app", image);
    ASSERT_EQ(run("sd:/content/00000000.app", "sd:/content/title.tmd"), 0);
    const Bytes tmd = sd.read("/content/title.tmd");
    ASSERT_EQ(tmd.size(), size_t(TMD_SIZE));

    // Starts as zeros and is compared as a whole, so a byte not set below must be zero in the file
    // too.
    Bytes expected(TMD_SIZE, 0);
    // The upper half of the title ID with its highest byte first, then the game code in reading
    // order.
    const Bytes identity = {0x00, 0x03, 0x00, 0x04, 'A', 'B', 'C', 'D'};
    std::copy(identity.begin(), identity.end(), expected.begin() + 0x18C);
    expected[0x198] = '0';
    expected[0x199] = '1';
    std::fill_n(expected.begin() + 0x1AA, 16, 0x80);
    expected[0x1DF] = 1;
    expected[0x1EB] = 1;
    const uint32_t size = uint32_t(image.size());
    // Highest byte first: 300000 is 0x000493E0 and gives 00 04 93 E0. These are the lower four
    // bytes of an eight-byte field at 0x1EC, whose upper half stays zero.
    for (int i = 0; i < 4; i++) expected[0x1F0 + i] = uint8_t(size >> (24 - 8 * i));
    const Bytes digest = sha1(image);
    // The 20 bytes from 0x1F4 end at 0x208, which is 520, the end of the file.
    std::copy(digest.begin(), digest.end(), expected.begin() + 0x1F4);
    EXPECT_EQ(tmd, expected);

    CardTest::expectLine({{"MakeTMD for DSiWare Homebrew", 'w'}});
    // The bar is gone, and output is back on the bottom console.
    EXPECT_EQ(testing_support::screenRow(true, 23), std::string(CONSOLE_COLUMNS, ' '));
    // consoleSelect returns the console selected until now, so this call asks which one the writer
    // left active.
    EXPECT_EQ(consoleSelect(&bottomScreen), &bottomScreen);
}

TEST_F(MaketmdTest, SizesAndDigests) {
    struct Case {
        const char* name;
        size_t size;
        Bytes sizeField;  // 0x1EC to 0x1F3
    };
    // The empty image has to stay last, because the check after the loop reads the file this case
    // leaves behind.
    const std::vector<Case> cases = {
        {"one million bytes", 1000000, {0, 0, 0, 0, 0x00, 0x0F, 0x42, 0x40}},
        {"a multiple of 512", 512 * 40, {0, 0, 0, 0, 0x00, 0x00, 0x50, 0x00}},
        {"one byte past a multiple", 512 * 40 + 1, {0, 0, 0, 0, 0x00, 0x00, 0x50, 0x01}},
        {"empty", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = contentImage(c.size);
        sd.write("/image.app", image);
        ASSERT_EQ(run("sd:/image.app", "sd:/title.tmd"), 0);
        const Bytes tmd = sd.read("/title.tmd");
        ASSERT_EQ(tmd.size(), size_t(TMD_SIZE));
        EXPECT_EQ(slice(tmd, 0x1EC, 8), c.sizeField);
        EXPECT_EQ(slice(tmd, 0x1F4, 20), sha1(image));
        EXPECT_EQ(testing_support::screenRow(true, 23), std::string(CONSOLE_COLUMNS, ' '));
    }
    // The empty message's digest, spelled out.
    const Bytes tmd = sd.read("/title.tmd");
    // Fixed bytes, so that this check does not rest on the sha1 helper, which the loop relies on.
    EXPECT_EQ(slice(tmd, 0x1F4, 4), (Bytes{0xDA, 0x39, 0xA3, 0xEE}));
}

TEST_F(MaketmdTest, ReplacesAnExistingFile) {
    sd.write("/image.app", contentImage(5000));
    // Longer than the metadata and full of a nonzero byte, so an old tail would show in the size
    // and old content in the first byte.
    sd.write("/title.tmd", Bytes(2000, 0x5A));
    ASSERT_EQ(run("sd:/image.app", "sd:/title.tmd"), 0);
    const Bytes tmd = sd.read("/title.tmd");
    ASSERT_EQ(tmd.size(), size_t(TMD_SIZE));
    EXPECT_EQ(tmd[0], 0);
    EXPECT_EQ(tmd[0x1DF], 1);
}

TEST_F(MaketmdTest, FailuresToStart) {
    struct Case {
        const char* name;
        const char* app;
        const char* tmd;
        Segments message;
        bool tmdCreated;
    };
    sd.write("/image.app", contentImage(5000));
    const std::vector<Case> cases = {
        {"no image",
         nullptr,
         "sd:/title.tmd",
         {{"Usage: maketmd file.app <file.tmd>", 'y'}},
         false},
        {"no metadata path",
         "sd:/image.app",
         nullptr,
         {{"Usage: maketmd file.app <file.tmd>", 'y'}},
         false},
        {"missing image",
         "sd:/missing.app",
         "sd:/title.tmd",
         {{"Error at opening sd:/missing.app for reading.", 'r'}},
         false},
        {"metadata in a missing directory",
         "sd:/image.app",
         "sd:/none/title.tmd",
         {{"Error at opening sd:/none/title.tmd for writing.", 'r'}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on an empty screen, so the title is on the first row and no message of
        // an earlier case can be taken for this one's.
        clearScreen(&bottomScreen);
        EXPECT_EQ(run(c.app, c.tmd), 1);
        EXPECT_EQ(CardTest::log()[0], "MakeTMD for DSiWare Homebrew");
        EXPECT_NE(CardTest::log()[1], "");
        CardTest::expectLine(c.message);
        // A failed start must not leave a metadata file. For the missing image this means that the
        // image is opened before the output is created.
        EXPECT_FALSE(sd.exists("/title.tmd"));
    }
}

TEST_F(MaketmdTest, FailedWriteIsReported) {
    sd.write("/image.app", contentImage(5000));
    // 100 bytes are fewer than the 520 to be written, so both files open and it is the writing
    // that fails.
    hostSetWriteLimit("sd", 100);
    EXPECT_EQ(run("sd:/image.app", "sd:/title.tmd"), 1);
    // Lifts the limit again.
    hostSetWriteLimit("sd", -1);
    CardTest::expectLine({{"Error at writing sd:/title.tmd.", 'r'}});
}
