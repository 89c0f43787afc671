// The storage check screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "main.h"
#include "storage.h"
#include "test_support.h"

namespace {

struct StorageCheckScreenTest : testing::Test {
    testing_support::TempCard card;

    void start(bool dsi, bool onSd) {
        testing_support::HostSetup setup;
        setup.dsi = dsi;
        (onSd ? setup.sd : setup.fat) = &card;
        ASSERT_TRUE(testing_support::setUpHost(setup));
    }
    void sparse(const std::string& cardPath, unsigned long long size) {
        card.write(cardPath, romwriter::Bytes());
        std::filesystem::resize_file(card.hostPath(cardPath), size);
    }
    // Runs the screen until B, and gives the bottom rows that were written.
    std::vector<std::string> run(const std::string& keys = "B") {
        EXPECT_TRUE(testing_support::runWithKeys(keys, [] { testMenu(); }));
        std::vector<std::string> rows = testing_support::screenText(false);
        for (std::string& row : rows) {
            while (!row.empty() && row.back() == ' ') row.pop_back();
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
};

}  // namespace

TEST_F(StorageCheckScreenTest, FullScreenInDsiMode) {
    start(true, true);
    hostSetStatvfs("sd", false, 1ull << 30, 512ull << 20);
    for (int i = 0; i < 4; i++) {
        std::string dir = "/title/00030004/4b41424" + std::to_string(i) + "/content/";
        sparse(dir + "00000000.app", 6ull << 20);
    }
    const std::vector<std::string> expected = {
        "Free Home Menu Slots:",
        "   35 / 39",
        "",
        "Free SD Space:",
        "   512.00MB / 1.00GB",
        "   4096 / 8192 blocks",
        "",
        "Free DSi Space:",
        "   104.00MB / 128.00MB",
        "   832 / 1024 blocks",
        "",
        "Back - [B]",
    };
    EXPECT_EQ(run(), expected);
    EXPECT_EQ(testing_support::screenRow(true, 0).substr(0, 18), "Storage Check Test");
    // The tab leaves its cells empty; the text is white.
    EXPECT_EQ(testing_support::screenColours(false)[1].substr(0, 10), "...wwwwwww");
}

TEST_F(StorageCheckScreenTest, SectionsAndFigures) {
    struct Case {
        const char* name;
        bool dsi, onSd, statsFail;
        unsigned long long total, available;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"DS mode: the device only",
         false,
         false,
         false,
         1ull << 30,
         512ull << 20,
         {"", "Free SD Space:", "   512.00MB / 1.00GB", "   4096 / 8192 blocks", "", "Back - [B]"}},
        {"DSi mode without an SD card",
         true,
         false,
         false,
         1ull << 30,
         512ull << 20,
         {"", "Free SD Space:", "   512.00MB / 1.00GB", "   4096 / 8192 blocks", "", "Back - [B]"}},
        {"statistics fail",
         true,
         true,
         true,
         0,
         0,
         {"Free Home Menu Slots:", "   39 / 39", "", "Free SD Space:", "   0B / 0B",
          "   0 / 0 blocks", "", "Free DSi Space:", "   128.00MB / 128.00MB",
          "   1024 / 1024 blocks", "", "Back - [B]"}},
        {"device blocks truncate",
         false,
         false,
         false,
         (1ull << 30) + 98304,
         (512ull << 20) + 98304,
         {"", "Free SD Space:", "   512.09MB / 1.00GB", "   4096 / 8192 blocks", "", "Back - [B]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.dsi, c.onSd);
        hostSetStatvfs(c.onSd ? "sd" : "fat", c.statsFail, c.total, c.available);
        EXPECT_EQ(run(), c.expected);
    }
}

TEST_F(StorageCheckScreenTest, OnlyBLeaves) {
    start(true, true);
    EXPECT_FALSE(testing_support::runWithKeys("A START X Y L R SELECT UP DOWN LEFT RIGHT wait:3",
                                              [] { testMenu(); }));
    EXPECT_TRUE(testing_support::runWithKeys("A X B", [] { testMenu(); }));
}
