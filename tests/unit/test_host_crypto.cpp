// The system's SHA-1 and base64 (libcrypto here, BCrypt and CryptoAPI in the
// Windows build) against the published vectors: FIPS 180 and RFC 3174 for
// SHA-1, RFC 4648 for base64, and the text the decoder must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_crypto.h"

namespace {

std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string whole(const std::string& data) {
    uint8_t digest[HOST_SHA1_SIZE] = {};
    hostSha1(digest, data.data(), data.size());
    return hex(digest, sizeof(digest));
}

std::string inPieces(const std::string& data, size_t piece) {
    HostSha1 sha;
    hostSha1Start(&sha);
    for (size_t at = 0; at < data.size(); at += piece)
        hostSha1Add(&sha, data.data() + at, std::min(piece, data.size() - at));
    uint8_t digest[HOST_SHA1_SIZE] = {};
    hostSha1Finish(&sha, digest);
    return hex(digest, sizeof(digest));
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; i++) out += text;
    return out;
}

}  // namespace

TEST(HostCrypto, Sha1PublishedVectors) {
    struct Case {
        const char* name;
        std::string data;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc (FIPS 180, one block)", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448 bits (FIPS 180, two blocks)",
         "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a million 'a' (FIPS 180)", std::string(1000000, 'a'),
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"RFC 3174 test 4: 640 bits", repeated("01234567", 80),
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole(c.data), c.digest);
        // Pieces across the 64-byte block and the padding's 56-byte mark.
        for (size_t piece : {1, 55, 56, 63, 64, 65, 4096}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(inPieces(c.data, piece), c.digest);
        }
    }
}

// Several hashes under way at once keep their own states.
TEST(HostCrypto, Sha1StatesInterleaved) {
    HostSha1 first, second;
    hostSha1Start(&first);
    hostSha1Start(&second);
    hostSha1Add(&first, "a", 1);
    hostSha1Add(&second, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56);
    hostSha1Add(&first, "bc", 2);
    uint8_t a[HOST_SHA1_SIZE], b[HOST_SHA1_SIZE];
    hostSha1Finish(&second, b);
    hostSha1Finish(&first, a);
    EXPECT_EQ(hex(a, sizeof(a)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(b, sizeof(b)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(HostCrypto, Base64PublishedVectors) {
    // RFC 4648, section 10, and every byte value.
    std::string everyByte;
    for (int i = 0; i < 256; i++) everyByte += (char)i;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xfb\xff\xbf", "+/+/"},
        {everyByte,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
         "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
         "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF"
         "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hostToBase64(bytes), text);
        std::string decoded = "left over";
        ASSERT_TRUE(hostFromBase64(text, &decoded));
        EXPECT_EQ(decoded, bytes);
    }
}

// What is not strict base64 is refused alike on every system, and the
// bytes asked for are left as they were.
TEST(HostCrypto, Base64Refusals) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not a multiple of four", "Zm9"},   {"one character", "Z"},
        {"a stray character", "Zm9v!mFy"},   {"a space inside", "Zm9v YmFy"},
        {"a line break", "Zm9v\nYmFy"},      {"a line break at the end", "Zm9vYmFy\n"},
        {"padding inside", "Zg==Zm9v"},      {"three padding characters", "Z==="},
        {"padding alone", "===="},           {"the URL alphabet", "-_-_"},
        {"a data: prefix", "data:,Zm9v"},    {"a NUL", std::string("Zm9v\0AAA", 8)},
        {"a byte past ASCII", "Zm\xc3\xa9"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string bytes = "kept";
        EXPECT_FALSE(hostFromBase64(text, &bytes));
        EXPECT_EQ(bytes, "kept");
    }
}
