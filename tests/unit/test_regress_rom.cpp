// The readers on a failing card: a seek or read the card fails, or one it
// cuts before the file's end, gives no record, while a file that is merely
// short still gives one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "rom.h"
#include "romwriter.h"
#include "test_support.h"

using testing_support::TempCard;

namespace {

struct ReaderFaultTest : testing::Test {
    TempCard sd;
    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        sd.write("/game.nds", romwriter::buildRom(romwriter::RomSpec{}));
        sd.write("/short.nds", std::string(100, 'x'));
    }
    static void failNth(HostOperationKind kind, int n, int answer) {
        auto seen = std::make_shared<int>(0);
        hostSetOperationHook(
            [=](const HostOperation& op) { return op.kind == kind && ++*seen == n ? answer : 0; });
    }
};

TEST_F(ReaderFaultTest, FailedSeeksAndReadsGiveNoRecord) {
    struct Case {
        const char* what;
        int reader;  // 0 header, 1 DS header, 2 banner
        HostOperationKind kind;
        int n;
    };
    const std::vector<Case> cases = {
        {"header: the seek to the start", 0, HOST_OP_SEEK, 1},
        {"header: the read", 0, HOST_OP_READ, 1},
        {"DS header: the read", 1, HOST_OP_READ, 1},
        {"banner: its header's read", 2, HOST_OP_READ, 1},
        {"banner: the seek forward to it", 2, HOST_OP_SEEK, 3},
        {"banner: its read", 2, HOST_OP_READ, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failNth(c.kind, c.n, EIO);
        void* record = c.reader == 0   ? (void*)getRomHeader("sd:/game.nds")
                       : c.reader == 1 ? (void*)getRomHeaderNDS("sd:/game.nds")
                                       : (void*)getRomBanner("sd:/game.nds");
        EXPECT_EQ(record, nullptr);
        free(record);
        hostSetOperationHook(nullptr);
    }
}

TEST_F(ReaderFaultTest, ShortFilesStillGiveRecords) {
    tDSiHeader* header = getRomHeader("sd:/short.nds");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(((const uint8_t*)header)[99], 'x');
    EXPECT_EQ(((const uint8_t*)header)[100], 0);
    free(header);
}

// A read that ends early although the file goes on was cut by the card.
TEST_F(ReaderFaultTest, ReadsCutBeforeTheEndGiveNoRecord) {
    for (int reader = 0; reader < 3; reader++) {
        SCOPED_TRACE(reader);
        failNth(HOST_OP_READ, reader == 2 ? 2 : 1, HOST_OP_SHORT);
        void* record = reader == 0   ? (void*)getRomHeader("sd:/game.nds")
                       : reader == 1 ? (void*)getRomHeaderNDS("sd:/game.nds")
                                     : (void*)getRomBanner("sd:/game.nds");
        EXPECT_EQ(record, nullptr);
        free(record);
    }
    // A read that meets the file's end is no card fault: a banner cut by the
    // end still gives its part for describing it, while as a banner it is
    // unreadable, as is one whose offset lies past the end.
    romwriter::RomSpec cutSpec;
    cutSpec.bannerOffset = 0x8000;
    cutSpec.truncateTo = 0x8000 + 0x400;
    sd.write("/cut.nds", romwriter::buildRom(cutSpec));
    romwriter::Bytes image = romwriter::buildRom(romwriter::RomSpec{});
    romwriter::write32(image, 0x68, uint32_t(image.size()) + 0x10000);
    sd.write("/far.nds", image);
    hostSetOperationHook(nullptr);
    sNDSBannerExt* part = getRomBannerPart("sd:/cut.nds");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->version, NDS_BANNER_VER_ORIGINAL);
    EXPECT_EQ(part->titles[3][0], 0) << "past the end stays zero";
    free(part);
    for (const char* path : {"sd:/cut.nds", "sd:/far.nds"}) {
        SCOPED_TRACE(path);
        RomBannerStatus status = ROM_BANNER_READ;
        EXPECT_EQ(getRomBannerStatus(path, &status), nullptr);
        EXPECT_EQ(status, ROM_BANNER_UNREADABLE);
    }
    EXPECT_EQ(getRomBannerPart("sd:/far.nds"), nullptr);
}

}  // namespace
