// Copies on failing cards: a read that fails, a source that cannot be
// measured or that gives fewer bytes than its length is a failed copy, never
// a short or empty destination reported as done.
#include <gtest/gtest.h>

#include <cerrno>

#include "console_frontend.h"
#include "nitrofs.h"
#include "romwriter.h"
#include "storage.h"
#include "test_support.h"

using testing_support::TempCard;

namespace {

struct CopyFaultTest : testing::Test {
    TempCard sd;
    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        sd.write("/src.bin", std::string(100000, 's'));
    }
    // Fails the n-th operation of `kind` on `path` from now on.
    static void failNth(HostOperationKind kind, const std::string& path, int n, int answer) {
        auto seen = std::make_shared<int>(0);
        hostSetOperationHook([=](const HostOperation& op) {
            if (op.kind != kind || op.path != path) return 0;
            return ++*seen == n ? answer : 0;
        });
    }
};

TEST_F(CopyFaultTest, FailingReadsAndSizesAreReported) {
    struct Case {
        const char* what;
        HostOperationKind kind;
        int n;
        int answer;
        int expected;
    };
    const std::vector<Case> cases = {
        {"the size cannot be learnt", HOST_OP_SEEK, 1, EIO, COPY_READ_FAILED},
        {"the source vanishes before it is measured", HOST_OP_OPEN, 1, ENOENT,
         COPY_SOURCE_OPEN_FAILED},
        {"the first read fails", HOST_OP_READ, 1, EIO, COPY_READ_FAILED},
        {"a read in the middle fails", HOST_OP_READ, 5, EIO, COPY_READ_FAILED},
        {"a read ends early", HOST_OP_READ, 5, HOST_OP_SHORT, COPY_READ_FAILED},
        {"the positioning before the copy fails", HOST_OP_SEEK, 3, EIO, COPY_READ_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failNth(c.kind, "/src.bin", c.n, c.answer);
        errno = 0;
        EXPECT_EQ(copyFile(consoleFrontend(), "sd:/src.bin", "sd:/dst.bin"), c.expected);
        EXPECT_NE(errno, 0);
        hostSetOperationHook(nullptr);
    }
    EXPECT_EQ(copyFile(consoleFrontend(), "sd:/src.bin", "sd:/dst.bin"), COPY_DONE);
    EXPECT_EQ(sd.read("/dst.bin").size(), 100000u);
}

// A part may still end where its source ends; a failed read is another
// matter.
TEST_F(CopyFaultTest, PartsEndAtTheSourcesEndButNotAtAFailedRead) {
    EXPECT_EQ(copyFilePart(consoleFrontend(), "sd:/src.bin", 99900, 300, "sd:/tail.bin"),
              COPY_DONE);
    EXPECT_EQ(sd.read("/tail.bin").size(), 100u);
    failNth(HOST_OP_READ, "/src.bin", 2, EIO);
    EXPECT_EQ(copyFilePart(consoleFrontend(), "sd:/src.bin", 0, 50000, "sd:/part.bin"),
              COPY_READ_FAILED);
    EXPECT_EQ(errno, EIO);
}

// A template whose allocation entry runs past the end of the program image
// gives fewer bytes than its length.
TEST_F(CopyFaultTest, EmbeddedFileCutShortByItsImage) {
    romwriter::RomSpec spec;
    spec.files = {{"/sdcard.nds", romwriter::Bytes(50000, 0x5A)}};
    romwriter::Bytes image = romwriter::buildRom(spec);
    const uint32_t fat = romwriter::read32(image, 0x48);
    romwriter::write32(image, fat + 4, uint32_t(image.size()) + 1000);
    sd.write("/program.dsi", image);
    ASSERT_EQ(nitroFSInit("sd:/program.dsi"), 1);
    EXPECT_EQ(copyFile(consoleFrontend(), "nitro:/sdcard.nds", "sd:/copy.nds"), COPY_READ_FAILED);
}

}  // namespace
