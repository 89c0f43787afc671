// The metadata writer on a failing card: metadata whose identity, size or
// digest could not be read from the content is not written, and the result
// says so; an image that is merely short is still described.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "console_frontend.h"
#include "main.h"
#include "maketmd.h"
#include "romwriter.h"
#include "test_support.h"

using testing_support::TempCard;

namespace {

struct MaketmdFaultTest : testing::Test {
    TempCard sd;
    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        consoleSelect(&bottomScreen);
        sd.write("/image.app", romwriter::Bytes(100000, 0x42));
    }
    // Fails the operations of `kind` on the image from the n-th to the
    // (n + count - 1)-th.
    static void failFrom(HostOperationKind kind, int n, int count, int answer) {
        auto seen = std::make_shared<int>(0);
        hostSetOperationHook([=](const HostOperation& op) {
            if (op.kind != kind || op.path != "/image.app") return 0;
            ++*seen;
            return *seen >= n && *seen < n + count ? answer : 0;
        });
    }
    static bool shown(const std::string& text) {
        std::string all;
        for (const std::string& row : testing_support::screenText(false)) all += row;
        return all.find(text) != std::string::npos;
    }
};

TEST_F(MaketmdFaultTest, UnreadableContentIsReported) {
    // A seek into a stream's buffer reads the block around the target, and
    // when that read fails the stream seeks on and reads again: the header
    // fields fail only when both reads do.
    struct Case {
        const char* what;
        HostOperationKind kind;
        int n;
        int count;
        int answer;
    };
    const std::vector<Case> cases = {
        {"the seek to the title ID", HOST_OP_SEEK, 1, 1, EIO},
        {"the reads of the title ID", HOST_OP_READ, 1, 2, EIO},
        {"the reads of the game code", HOST_OP_READ, 2, 2, EIO},
        {"the position that gives the size", HOST_OP_SEEK, 5, 1, EIO},
        {"a read of the hash", HOST_OP_READ, 6, 1, EIO},
        {"a hash read that ends early", HOST_OP_READ, 6, 1, HOST_OP_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        consoleClear();
        failFrom(c.kind, c.n, c.count, c.answer);
        EXPECT_EQ(maketmd(consoleFrontend(), "sd:/image.app", "sd:/title.tmd"), 1);
        EXPECT_TRUE(shown("Error at reading sd:/image.app.")) << c.what;
        EXPECT_EQ(sd.read("/title.tmd").size(), 0u);
        hostSetOperationHook(nullptr);
    }
    EXPECT_EQ(maketmd(consoleFrontend(), "sd:/image.app", "sd:/title.tmd"), 0);
    EXPECT_EQ(sd.read("/title.tmd").size(), size_t(TMD_SIZE));
}

TEST_F(MaketmdFaultTest, ShortImageIsStillDescribed) {
    sd.write("/tiny.app", std::string(16, 'x'));
    EXPECT_EQ(maketmd(consoleFrontend(), "sd:/tiny.app", "sd:/tiny.tmd"), 0);
    EXPECT_EQ(sd.read("/tiny.tmd").size(), size_t(TMD_SIZE));
}

}  // namespace
