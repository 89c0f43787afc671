// The halfword-safe copy: copied bytes and untouched neighbours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tonccpy.h"

namespace {

// Copies between two small patterned buffers at chosen alignments and then checks the whole
// destination, so a stray write beside the target shows up as well as a wrong copied byte. Every
// case builds fresh buffers, so none depends on an earlier one. An offset plus its size may be at
// most 24, since the copy starts 8 bytes into a buffer of 32.
constexpr size_t BUFFER = 32;
constexpr size_t BASE = 8;  // word-aligned start inside the buffers

struct Buffers {
    alignas(8) u8 dst[BUFFER];
    alignas(8) u8 src[BUFFER];
    Buffers() {
        for (size_t i = 0; i < BUFFER; i++) {
            // Guard values run from 0xA0 to 0xBF, each different, so a misplaced byte is noticed
            // too.
            dst[i] = u8(0xA0 ^ i);  // guard pattern
            src[i] = u8(0x11 + 7 * i);
        }
    }
};

// Copies `size` bytes from src + srcOffset to dst + dstOffset and checks every
// byte of the destination buffer: copied ones equal the source, all others
// keep their guard value.
void expectCopy(size_t dstOffset, size_t srcOffset, uint size) {
    Buffers b;
    tonccpy(b.dst + BASE + dstOffset, b.src + BASE + srcOffset, size);
    for (size_t i = 0; i < BUFFER; i++) {
        bool copied = i >= BASE + dstOffset && i < BASE + dstOffset + size;
        // With dstOffset 1, srcOffset 3 and size 4, bytes 9 to 12 must equal source bytes 11 to
        // 14.
        u8 expected = copied ? b.src[BASE + srcOffset + (i - BASE - dstOffset)] : u8(0xA0 ^ i);
        // A mismatch ends only this call, so the caller's remaining cases still run.
        ASSERT_EQ(b.dst[i], expected) << "destination byte " << i;
    }
}

TEST(Tonccpy, NamedCases) {
    struct Case {
        const char* what;
        size_t dstOffset;
        size_t srcOffset;
        uint size;
    };
    const std::vector<Case> cases = {
        {"size 0 leaves memory alone", 0, 0, 0},
        {"1 byte to an odd address keeps the byte before", 1, 0, 1},
        {"1 byte to an even address keeps the byte after", 2, 0, 1},
        {"7 bytes between word-aligned buffers keep byte 7", 0, 0, 7},
        {"4 bytes to an odd address from an aligned source", 1, 0, 4},
        {"4 bytes to an odd address from an odd source", 1, 3, 4},
        {"4 bytes to an odd address from an even source", 3, 2, 4},
        {"whole words only", 0, 0, 8},
        {"words in groups of four and singly", 0, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectCopy(c.dstOffset, c.srcOffset, c.size);
    }
}

TEST(Tonccpy, EveryAlignmentAndSmallSize) {
    // Offsets 0 to 3 cover each position within a word, and size 9 from offset 3 still spans one
    // leading byte and two whole words.
    for (size_t dstOffset = 0; dstOffset < 4; dstOffset++)
        for (size_t srcOffset = 0; srcOffset < 4; srcOffset++)
            for (uint size = 0; size <= 9; size++) {
                SCOPED_TRACE("dst+" + std::to_string(dstOffset) + " src+" +
                             std::to_string(srcOffset) + " size " + std::to_string(size));
                expectCopy(dstOffset, srcOffset, size);
            }
}

TEST(Tonccpy, NullPointersTouchNothing) {
    Buffers b;
    u8 before[BUFFER];
    // The snapshot is taken with memcpy so that it does not rely on the function under test.
    memcpy(before, b.dst, BUFFER);
    tonccpy(nullptr, b.src, 4);
    tonccpy(b.dst + BASE, nullptr, 4);
    EXPECT_EQ(memcmp(before, b.dst, BUFFER), 0);
}

}  // namespace
