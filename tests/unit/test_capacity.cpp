// Home-menu slots, device space and system-memory space.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage.h"
#include "test_support.h"

namespace {

// Checks the figures for free home-menu slots, system memory and SD card space against a temporary
// card. SetUp mounts that card as the SD card before a test body runs. The two table tests rebuild
// /title for each case, since what is installed there decides the result, and sparse supplies
// files of large nominal size. The device figures come instead from numbers planted with
// hostSetStatvfs.
struct CapacityTest : testing::Test {
    testing_support::TempCard card;

    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &card;
        ASSERT_TRUE(testing_support::setUpHost(setup));
    }
    // A file of `size` bytes that takes no room on the host disk.
    void sparse(const std::string& cardPath, unsigned long long size) {
        // resize_file fails on a path that does not exist, so an empty file is written first and
        // then grown.
        card.write(cardPath, romwriter::Bytes());
        std::filesystem::resize_file(card.hostPath(cardPath), size);
    }
};

}  // namespace

TEST_F(CapacityTest, MenuSlots) {
    struct Case {
        const char* name;
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        int free;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 42; i++) many.push_back("/title/00030004/" + std::to_string(10000000 + i));
    const std::vector<Case> cases = {
        {"no /title", {}, {}, 39},
        {"empty categories", {"/title/00030004", "/title/00030005", "/title/00030015"}, {}, 39},
        {"two titles and a stray file",
         {"/title/00030004/4b414243", "/title/00030004/4b414244"},
         {"/title/00030004/stray.bin"},
         37},
        {"every slot category, not 00030017",
         {"/title/00030004/a", "/title/00030005/b", "/title/00030015/c", "/title/00030017/d",
          "/title/0003000f/e"},
         {},
         36},
        {"more titles than slots", many, {}, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(card.hostPath("/title"));
        for (const std::string& d : c.dirs) card.makeDirectory(d);
        for (const std::string& f : c.files) card.write(f, "x");
        EXPECT_EQ(getMenuSlotsFree(), c.free);
        EXPECT_EQ(getMenuSlots(), 39);
    }
}

TEST_F(CapacityTest, DsiFreeRoundsUpToBlocks) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, unsigned long long>> files;
        unsigned long long free;
    };
    const std::string a = "/title/00030004/4b414243/content/";
    const std::string b = "/title/00030004/4b414244/content/";
    const std::vector<Case> cases = {
        {"nothing installed", {}, 134217728},
        {"one byte", {{a + "00000000.app", 1}}, 134086656},
        {"exactly one block", {{a + "00000000.app", 131072}}, 134086656},
        {"one block and a byte", {{a + "00000000.app", 131072}, {a + "title.tmd", 1}}, 133955584},
        {"titles summed before rounding",
         {{a + "00000000.app", 65536}, {b + "00000000.app", 65536}},
         134086656},
        {"system categories are not charged",
         {{"/title/00030005/484e4141/content/00000000.app", 1 << 20}},
         134217728},
        {"exactly full", {{a + "00000000.app", 134217728}}, 0},
        {"one byte more than full", {{a + "00000000.app", 134217729}}, 0},
        {"far more than full",
         {{a + "00000000.app", 1ull << 30}, {b + "00000000.app", 1ull << 30}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(card.hostPath("/title"));
        for (const auto& [path, size] : c.files) sparse(path, size);
        EXPECT_EQ(getDsiFree(), c.free);
        EXPECT_EQ(getDsiSize(), 134217728u);
    }
}

TEST_F(CapacityTest, DeviceSpace) {
    hostSetStatvfs("sd", false, 1ull << 30, 512ull << 20);
    EXPECT_EQ(getSDCardSize(), 1ull << 30);
    EXPECT_EQ(getSDCardFree(), 512ull << 20);
    // 64 GiB is 2 to the 36th, which 32-bit arithmetic would cut to 0.
    hostSetStatvfs("sd", false, 64ull << 30, 63ull << 30);
    EXPECT_EQ(getSDCardSize(), 64ull << 30) << "formed in 64 bits";
    EXPECT_EQ(getSDCardFree(), 63ull << 30);
    hostSetStatvfs("sd", true, 0, 0);
    EXPECT_EQ(getSDCardSize(), 0u);
    EXPECT_EQ(getSDCardFree(), 0u);
    // Without the planted figures the exact numbers depend on the host, so just their order is
    // checked.
    hostClearStatvfs();
    EXPECT_GT(getSDCardSize(), 0u) << "the host filesystem's own figures";
    EXPECT_LE(getSDCardFree(), getSDCardSize());
}
