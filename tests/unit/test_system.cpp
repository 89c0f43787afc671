// DSi flag, language, the memory facts of the mount and hostReset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_calls.h"
#include "test_support.h"

namespace {

const u32 EMULATOR_ID = 0x04FFFA00;
const u32 SLOT2 = 0x08000000;
// 32 MB, or 0x02000000 bytes.
const u32 SLOT2_SIZE = 32u << 20;
const u32 LOADER_HEADER = 0x02FFE000;
const u32 LOADER_HEADER_SIZE = 0x1000;

// Copies mapped memory, or gives an empty vector if the address is unmapped, so a comparison fails
// instead of reading through null. Only the first address is checked; the caller must keep address
// + size within the region.
std::vector<u8> bytesAt(u32 address, size_t size) {
    const volatile u8* p = static_cast<const volatile u8*>(memoryAt(address));
    if (!p) return {};
    return std::vector<u8>(p, p + size);
}

// The characters without the terminating zero, so "PASS" gives 4 bytes.
std::vector<u8> text(const char* s) {
    return std::vector<u8>(s, s + strlen(s));
}

// The host's state is global to the process. The reset before a test drops what other tests left,
// and the one after it keeps this test's settings from the next.
struct SystemTest : testing::Test {
    void SetUp() override { hostReset(); }
    void TearDown() override { hostReset(); }
};

}  // namespace

TEST_F(SystemTest, ModeAndLanguage) {
    EXPECT_TRUE(isDSiMode());
    EXPECT_EQ(personalData()->language, 1) << "English";
    hostSetDSiMode(false);
    EXPECT_FALSE(isDSiMode());
    for (int language = 0; language < 8; language++) {
        hostSetLanguage(language);
        EXPECT_EQ(PersonalData->language, language);
    }
    // 3 is neither the default 1 nor the loop's last value 7, so a rejected call that changed the
    // language would show.
    hostSetLanguage(3);
    hostSetLanguage(8);
    hostSetLanguage(-1);
    EXPECT_EQ(PersonalData->language, 3) << "out of range is ignored";
}

// Which addresses are mapped and how far each region reaches.
TEST_F(SystemTest, MemoryRegions) {
    struct Case {
        u32 address;
        u32 remaining;  // 0: unmapped
    };
    // Each region is probed at its start, inside, and just outside its ends. The result is the
    // distance to the region's end: 5 bytes into 0x20 leaves 0x1B, and the last byte leaves 1. The
    // highest address would expose a sum that wraps around.
    const std::vector<Case> cases = {
        {EMULATOR_ID, 0x20},
        {EMULATOR_ID + 5, 0x1B},
        {EMULATOR_ID - 1, 0},
        {EMULATOR_ID + 0x20, 0},
        {SLOT2, SLOT2_SIZE},
        {SLOT2 + 0xAC, SLOT2_SIZE - 0xAC},
        {SLOT2 + SLOT2_SIZE - 1, 1},
        {SLOT2 + SLOT2_SIZE, 0},
        {SLOT2 - 1, 0},
        {LOADER_HEADER, LOADER_HEADER_SIZE},
        {LOADER_HEADER + 0x230, LOADER_HEADER_SIZE - 0x230},
        {LOADER_HEADER + LOADER_HEADER_SIZE, 0},
        {LOADER_HEADER - 1, 0},
        {0, 0},
        {0x04000204, 0},  // registers are not memory here
        {0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(memoryRegionRemaining(c.address), c.remaining);
        // Both functions must agree: a pointer exactly where bytes remain.
        EXPECT_EQ(memoryAt(c.address) != nullptr, c.remaining != 0);
    }
    // One region is one block of memory.
    EXPECT_EQ(static_cast<const volatile u8*>(memoryAt(SLOT2 + 0x100)),
              static_cast<const volatile u8*>(memoryAt(SLOT2)) + 0x100);
}

TEST_F(SystemTest, MemoryIsZeroUntilATestFillsIt) {
    EXPECT_EQ(bytesAt(EMULATOR_ID, 6), std::vector<u8>(6, 0));
    EXPECT_EQ(bytesAt(SLOT2 + 0xAC, 4), std::vector<u8>(4, 0));
    EXPECT_EQ(bytesAt(SLOT2 + SLOT2_SIZE - 4, 4), std::vector<u8>(4, 0));
    EXPECT_EQ(bytesAt(LOADER_HEADER, LOADER_HEADER_SIZE), std::vector<u8>(LOADER_HEADER_SIZE, 0));

    hostSetEmulatorSignature("no$gba");
    EXPECT_EQ(bytesAt(EMULATOR_ID, 6), text("no$gba"));
    // The signature fills 6 bytes and the one after it stays zero.
    EXPECT_EQ(bytesAt(EMULATOR_ID + 6, 1), std::vector<u8>(1, 0));
    hostSetEmulatorSignature(nullptr);
    EXPECT_EQ(bytesAt(EMULATOR_ID, 6), std::vector<u8>(6, 0));

    std::vector<u8> image(0x300, 0x11);
    memcpy(image.data() + 0xAC, "PASS", 4);
    hostSetSlot2Memory(image.data(), image.size());
    EXPECT_EQ(bytesAt(SLOT2 + 0xAC, 4), text("PASS"));
    // 0x2FF is the image's last byte; the memory behind a short image reads as zero.
    EXPECT_EQ(bytesAt(SLOT2 + 0x2FF, 2), (std::vector<u8>{0x11, 0}));
    hostSetSlot2Memory(nullptr, 0);
    EXPECT_EQ(bytesAt(SLOT2 + 0xAC, 4), std::vector<u8>(4, 0));

    // The region takes the first 0x1000 of these 0x2000 bytes and ignores the rest.
    std::vector<u8> header(2 * LOADER_HEADER_SIZE, 0x22);  // more than the copy holds
    hostSetLoaderHeader(header.data(), header.size());
    EXPECT_EQ(bytesAt(LOADER_HEADER, LOADER_HEADER_SIZE),
              std::vector<u8>(LOADER_HEADER_SIZE, 0x22));
    hostSetLoaderHeader(header.data(), 0x10);
    // The call before filled the whole region with 0x22. Byte 0x10 is zero now, so a shorter
    // header also clears what the longer one left.
    EXPECT_EQ(bytesAt(LOADER_HEADER + 0xF, 2), (std::vector<u8>{0x22, 0}));
}

TEST_F(SystemTest, CartOwner) {
    EXPECT_FALSE(hostCartOwnerIsArm9());
    sysSetCartOwner(true);
    EXPECT_TRUE(hostCartOwnerIsArm9());
    sysSetCartOwner(false);
    EXPECT_FALSE(hostCartOwnerIsArm9());
}

// hostReset gives a fresh process: nothing of a previous run survives.
TEST_F(SystemTest, ResetForgetsEverything) {
    testing_support::TempCard sd;
    sd.write("/file.txt", "x");
    testing_support::HostSetup setup;
    setup.sd = &sd;
    setup.language = 5;
    ASSERT_TRUE(testing_support::setUpHost(setup));
    hostSetDSiMode(false);
    hostSetStatvfs("sd", true, 0, 0);
    hostSetReadOnly("sd", true);
    hostSetWriteLimit("sd", 0);
    hostSetEmulatorSignature("no$gba");
    u8 pass[0xB0] = {};
    memcpy(pass + 0xAC, "PASS", 4);
    hostSetSlot2Memory(pass, sizeof(pass));
    hostSetLoaderHeader(pass, sizeof(pass));
    sysSetCartOwner(true);
    hostPrintf("text");

    hostReset();
    EXPECT_TRUE(isDSiMode());
    EXPECT_EQ(PersonalData->language, 1);
    EXPECT_FALSE(hostCartOwnerIsArm9());
    EXPECT_EQ(bytesAt(EMULATOR_ID, 6), std::vector<u8>(6, 0));
    EXPECT_EQ(bytesAt(SLOT2 + 0xAC, 4), std::vector<u8>(4, 0));
    EXPECT_EQ(bytesAt(LOADER_HEADER + 0xAC, 4), std::vector<u8>(4, 0));
    EXPECT_EQ(hostScreen(true), nullptr) << "no consoles";
    errno = 0;
    EXPECT_EQ(hostFopen("sd:/file.txt", "rb"), nullptr) << "no devices";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(fatInitDefault()) << "no card directories";

    // The card's faults went with it.
    hostSetCardDirectory("sd", sd.path().c_str());
    ASSERT_TRUE(fatInitDefault());
    struct statvfs st;
    EXPECT_EQ(hostStatvfs("sd:/", &st), 0);
    FILE* f = hostFopen("sd:/file.txt", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("abc", 1, 3, f), 3u);
    EXPECT_EQ(fclose(f), 0);
}
