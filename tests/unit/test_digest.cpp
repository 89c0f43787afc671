// Firmware digests: CRC-16 against known check values and real headers,
// SHA-1 against the standard vectors, and SHA-1 doing nothing on a DS.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The field takes two bytes, low byte first, so an image needs at least 0x160 bytes before it can
// be read.
const size_t HEADER_CRC_OFFSET = 0x15E;  // CRC of the bytes before it

// A file that cannot be opened gives an empty vector, not an error, so the size is what tells a
// caller that the read worked.
std::vector<u8> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two lowercase digits per byte with a leading zero, 0x0A as "0a", to match the way the expected
// digests are written.
std::string hex(const u8* bytes, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string calc(const std::string& data) {
    u8 digest[20] = {};
    swiSHA1Calc(digest, data.data(), data.size());
    return hex(digest, sizeof(digest));
}

// The same digest fed in pieces of `piece` bytes.
std::string inPieces(const void* data, size_t size, size_t piece) {
    // An empty input skips the update loop, so its digest comes from Init and Final alone. `piece`
    // must be above 0 or the loop would not advance.
    swiSHA1context_t ctx;
    memset(&ctx, 0xEE, sizeof(ctx));  // whatever the caller's stack held
    swiSHA1Init(&ctx);
    const u8* bytes = static_cast<const u8*>(data);
    for (size_t at = 0; at < size; at += piece)
        swiSHA1Update(&ctx, bytes + at, std::min(piece, size - at));
    u8 digest[20] = {};
    swiSHA1Final(digest, &ctx);
    return hex(digest, sizeof(digest));
}

// Reset on both sides of a test, because two tests switch DSi mode off and the next one needs it
// back.
struct DigestTest : testing::Test {
    void SetUp() override { hostReset(); }
    void TearDown() override { hostReset(); }
};

}  // namespace

TEST_F(DigestTest, Crc16CheckValues) {
    struct Case {
        const char* name;
        // The value the CRC starts from: the same nine characters give 0x4B37 from 0xFFFF and
        // 0xBB3D from 0.
        u16 start;
        std::string data;
        u16 crc;
    };
    const std::vector<Case> cases = {
        {"MODBUS check", 0xFFFF, "123456789", 0x4B37},
        {"ARC check (start 0)", 0x0000, "123456789", 0xBB3D},
        {"nothing keeps the start", 0x1234, "", 0x1234},
        {"one zero byte", 0xFFFF, std::string(1, '\0'), 0x40BF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swiCRC16(c.start, c.data.data(), c.data.size()), c.crc);
    }
    // The result for "1234" becomes the start for "56789", which must equal the CRC of the nine
    // characters in one call.
    u16 first = swiCRC16(0xFFFF, "1234", 4);
    EXPECT_EQ(swiCRC16(first, "56789", 5), 0x4B37) << "a CRC continues from the value given";
    hostSetDSiMode(false);
    EXPECT_EQ(swiCRC16(0xFFFF, "123456789", 9), 0x4B37) << "a DS has the CRC too";
}

// Every corpus header holds the CRC of its first 0x15E bytes, except the
// two images known to carry a wrong one.
TEST_F(DigestTest, Crc16OfRealHeaders) {
    REQUIRE_CORPUS();
    const std::vector<std::string> mismatches = {"dsi-language-compiler_rom.nds", "totp-test.dsi"};
    std::vector<std::string> images = testing_support::corpusImages();
    // Without a minimum, an empty corpus would pass because the loop below never runs.
    ASSERT_GE(images.size(), 10u);
    for (const std::string& path : images) {
        SCOPED_TRACE(path);
        std::vector<u8> image = fileBytes(path);
        ASSERT_GE(image.size(), HEADER_CRC_OFFSET + 2);
        // Low byte first: bytes 0x34 0x69 are read as 0x6934.
        u16 stored = image[HEADER_CRC_OFFSET] | image[HEADER_CRC_OFFSET + 1] << 8;
        // True when the path ends in neither listed name. The size check comes first because the
        // subtraction would wrap for a path shorter than the name.
        bool expected =
            std::none_of(mismatches.begin(), mismatches.end(), [&](const std::string& m) {
                return path.size() >= m.size() &&
                       path.compare(path.size() - m.size(), m.size(), m) == 0;
            });
        // Compared in both directions: a listed image whose CRC turns out right fails as well.
        EXPECT_EQ(swiCRC16(0xFFFF, image.data(), HEADER_CRC_OFFSET) == stored, expected);
    }
    std::vector<u8> armwrestler = fileBytes(testing_support::corpusPath("armwrestler.nds"));
    EXPECT_EQ(swiCRC16(0xFFFF, armwrestler.data(), HEADER_CRC_OFFSET), 0x6934);
}

TEST_F(DigestTest, Sha1Vectors) {
    struct Case {
        const char* name;
        std::string data;
        const char* digest;
    };
    // The 56-byte message needs two 64-byte blocks, since the padding and the 8-byte length no
    // longer fit after it.
    const std::vector<Case> cases = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calc(c.data), c.digest);
        // Sizes on both sides of the 64-byte block: 63 and 65 make pieces straddle block ends, and
        // 4096 gives many blocks in one call.
        for (size_t piece : {1, 63, 64, 65, 4096}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(inPieces(c.data.data(), c.data.size(), piece), c.digest);
        }
    }
}

TEST_F(DigestTest, Sha1OfACorpusFileMatchesItsManifest) {
    REQUIRE_CORPUS();
    std::vector<u8> image = fileBytes(testing_support::corpusPath("armwrestler.nds"));
    // Checked first, so that a different or unreadable file is not reported as a wrong digest.
    ASSERT_EQ(image.size(), 35849u);
    EXPECT_EQ(inPieces(image.data(), image.size(), 1000),
              "a013cb58b2ea1b3777089f55097234da9aa9ff84");
}

// A DS has no SHA-1: every call leaves the digest as it was.
TEST_F(DigestTest, Sha1DoesNothingOnADs) {
    hostSetDSiMode(false);
    // A filler other than zero, so that a call which merely cleared the digest would be noticed
    // too.
    const std::vector<u8> before(20, 0x5A);
    std::vector<u8> digest = before;
    swiSHA1Calc(digest.data(), "abc", 3);
    EXPECT_EQ(digest, before);

    swiSHA1context_t ctx;
    memset(&ctx, 0xEE, sizeof(ctx));
    swiSHA1Init(&ctx);
    swiSHA1Update(&ctx, "abc", 3);
    swiSHA1Final(digest.data(), &ctx);
    EXPECT_EQ(digest, before);
    for (u8 b : ctx.opaque) ASSERT_EQ(b, 0xEE) << "the context is not touched either";
}
