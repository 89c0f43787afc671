// The host's fault controls: every card operation is seen once, in order,
// and the one asked for fails with the error asked for and changes nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_calls.h"
#include "test_support.h"

using testing_support::TempCard;

namespace {

struct FaultHostTest : testing::Test {
    TempCard sd;
    std::vector<HostOperation> seen;

    void SetUp() override {
        testing_support::HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        sd.write("/file.bin", std::string(10000, 'x'));
    }

    // Returning 0 lets each operation go ahead, so recording does not alter the run. The hook
    // writes into this fixture's seen list.
    void watch() {
        hostSetOperationHook([this](const HostOperation& op) {
            seen.push_back(op);
            return 0;
        });
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const HostOperation& op : seen)
            out.push_back(std::string(testing_support::operationName(op.kind)) + " " + op.path);
        return out;
    }
};

TEST_F(FaultHostTest, EveryCardOperationIsSeenInOrder) {
    watch();
    FILE* f = hostFopen("sd:/file.bin", "rb");
    ASSERT_NE(f, nullptr);
    char buffer[100];
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), sizeof buffer);
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(f), 10000);
    fclose(f);
    hostMkdir("/d", 0777);
    struct stat st;
    hostStat("/d", &st);
    hostAccess("/d", F_OK);
    hostDIR* dir = hostOpendir("/d");
    ASSERT_NE(dir, nullptr);
    // The call that returns null and ends the loop is an operation too, so it counts among the
    // three readdir entries expected below.
    while (hostReaddir(dir)) {
    }
    hostClosedir(dir);
    struct statvfs vfs;
    hostStatvfs("/", &vfs);
    hostRename("/d", "/e");
    hostRemove("/e");
    hostChdir("sd:/");
    // hostAccess is recorded as a stat, hence two in a row, a rename goes under its old path, and
    // paths come without the device prefix.
    const std::vector<std::string> expected = {
        "open /file.bin", "read /file.bin", "seek /file.bin", "seek /file.bin", "close /file.bin",
        "mkdir /d",       "stat /d",        "stat /d",        "opendir /d",     "readdir /d",
        "readdir /d",     "readdir /d",     "closedir /d",    "statvfs /",      "rename /d",
        "remove /e",      "chdir /"};
    EXPECT_EQ(names(), expected);
    // Numbers start at 1 and have no gaps: seen[0] is operation 1. Picking an operation to fail by
    // its number relies on this.
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].number, (long long)i + 1);
        EXPECT_EQ(seen[i].device, "sd");
    }
    EXPECT_EQ(hostCountOperations(), (long long)seen.size());
}

// Each operation of a small session fails in turn: the call reports the
// error asked for, and the card is as it was.
TEST_F(FaultHostTest, TheNthOperationFailsAlone) {
    struct Step {
        const char* what;
        std::function<bool()> run;  // true when the call failed with EIO
    };
    const std::vector<Step> steps = {
        {"open", [] { return !hostFopen("sd:/file.bin", "rb") && errno == EIO; }},
        {"mkdir",
         [this] { return hostMkdir("/d", 0777) != 0 && errno == EIO && !sd.exists("/d"); }},
        {"remove",
         [this] { return hostRemove("/file.bin") != 0 && errno == EIO && sd.exists("/file.bin"); }},
        {"opendir", [] { return !hostOpendir("/") && errno == EIO; }},
        {"statvfs",
         [] {
             struct statvfs vfs;
             return hostStatvfs("/", &vfs) != 0 && errno == EIO;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        testing_support::failOperation(1, EIO);
        errno = 0;
        EXPECT_TRUE(step.run());
        EXPECT_EQ(hostCountOperations(), 1);
    }
    testing_support::failOperation(0, EIO);
    EXPECT_EQ(hostCountOperations(), 0);
}

TEST_F(FaultHostTest, StreamFaultsShowAsStreamErrors) {
    testing_support::failOperation(2, ENOSPC);  // the first write, at the close's flush
    FILE* out = hostFopen("sd:/out.bin", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fwrite("abc", 1, 3, out), 3u);
    EXPECT_NE(fclose(out), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(sd.read("/out.bin").size(), 0u);

    testing_support::failOperation(2, EIO);  // the first read
    FILE* in = hostFopen("sd:/file.bin", "rb");
    ASSERT_NE(in, nullptr);
    char buffer[16];
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, in), 0u);
    EXPECT_TRUE(ferror(in));
    fclose(in);

    hostSetOperationHook([](const HostOperation& op) {
        return op.kind == HOST_OP_READ && op.number == 2 ? HOST_OP_SHORT : 0;
    });
    in = hostFopen("sd:/file.bin", "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, in), 0u);
    EXPECT_TRUE(feof(in));
    EXPECT_FALSE(ferror(in));
    fclose(in);
}

// A watched stream reads and writes what an unwatched one does.
TEST_F(FaultHostTest, WatchedStreamsPassEverythingThrough) {
    watch();
    FILE* out = hostFopen("sd:/copy.bin", "wb");
    ASSERT_NE(out, nullptr);
    std::string data(20000, '\0');
    // Keeps the low byte, so i = 37 gives 259 - 256 = 3. As 7 is odd, the pattern repeats only
    // every 256 bytes, and data shifted by less would not match.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
    EXPECT_EQ(fwrite(data.data(), 1, data.size(), out), data.size());
    EXPECT_EQ(fclose(out), 0);
    // Opened with "rb+" because "wb" would empty the file; the write then replaces bytes 5 to 9
    // and the size stays 20000.
    FILE* in = hostFopen("sd:/copy.bin", "rb+");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fseek(in, 5, SEEK_SET), 0);
    EXPECT_EQ(fwrite("HELLO", 1, 5, in), 5u);
    // The close flushes the buffered write, so it has to come before the card is read back.
    EXPECT_EQ(fclose(in), 0);
    data.replace(5, 5, "HELLO");
    const romwriter::Bytes back = sd.read("/copy.bin");
    EXPECT_EQ(std::string(back.begin(), back.end()), data);
}

}  // namespace
