// What a card's streams and listings promise on every build: writes past a
// write limit fail with ENOSPC, a written file reaches the medium at its
// close, the operation hook sees and fails what it is asked to, and a place
// told in a listing is found again.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "test_card_world.h"

using namespace card_world;

namespace {

struct CardStreams : testing::Test {
    World world;
    void SetUp() override { world.mount(); }
    void TearDown() override { hostReset(); }
    std::string bytesOf(const char* name) const {
        std::ifstream in(world.card() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(CardStreams, WritesPastTheLimitFailWithNoSpace) {
    hostSetWriteLimit("sd", 100000);
    FILE* f = hostFopen("sd:/big.bin", "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(50000, 'b');
    bool failed = false;
    int error = 0;
    for (int i = 0; i < 4 && !failed; i++) {
        if (fwrite(block.data(), 1, block.size(), f) != block.size()) {
            failed = true;
            error = errno;
        }
    }
    if (fclose(f) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_LE(bytesOf("big.bin").size(), 100000u);
}

TEST_F(CardStreams, AWrittenFileReachesTheMediumAtItsClose) {
    std::set<std::string> synced;
    hostSetSyncHook([&](const char*, const std::string& path) { synced.insert(path); });
    ASSERT_EQ(hostMkdir("sd:/made", 0777), 0);
    FILE* f = hostFopen("sd:/made/file.bin", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite("data", 1, 4, f), 4u);
    EXPECT_EQ(synced.count("/made/file.bin"), 0u);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(synced.count("/made/file.bin"), 1u);
    EXPECT_EQ(bytesOf("made/file.bin"), "data");
    hostSetSyncHook(nullptr);  // the hook outlives a reset
}

TEST_F(CardStreams, TheOperationHookSeesAndFails) {
    world.put(world.card() / "game.nds", std::string(20000, 'g'));
    struct Fault {
        HostOperationKind kind;
        int answer;
    };
    for (const Fault& fault :
         {Fault{HOST_OP_OPEN, EIO}, Fault{HOST_OP_READ, EIO}, Fault{HOST_OP_READ, HOST_OP_SHORT},
          Fault{HOST_OP_WRITE, EIO}, Fault{HOST_OP_CLOSE, EIO}}) {
        SCOPED_TRACE(std::to_string(fault.kind) + " " + std::to_string(fault.answer));
        hostSetOperationHook([&](const HostOperation& op) {
            return op.kind == fault.kind && op.path != "/" ? fault.answer : 0;
        });
        const bool reads = fault.kind == HOST_OP_READ;
        FILE* f = hostFopen(reads ? "sd:/game.nds" : "sd:/out.bin", reads ? "rb" : "wb");
        if (fault.kind == HOST_OP_OPEN) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, EIO);
            continue;
        }
        ASSERT_NE(f, nullptr);
        char buffer[100];
        bool ok = reads ? fread(buffer, 1, sizeof(buffer), f) == sizeof(buffer)
                        : fwrite("0123456789", 1, 10, f) == 10 && fflush(f) == 0;
        if (fclose(f) != 0) ok = false;
        EXPECT_FALSE(ok);
        EXPECT_GT(hostCountOperations(), 0);
        hostSetOperationHook(nullptr);
    }
}

// The listing's order is its own (byte order of the names), and a place it
// told brings the same names back once the folder has settled.
TEST_F(CardStreams, APlaceToldIsFoundAgain) {
    for (int i = 0; i < 50; i++)
        world.put(world.card() / "many" / ("n" + std::to_string(100 + i)), "");
    // A window is trusted only when the folder has not changed for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    hostDIR* dir = hostOpendir("sd:/many");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    long place = 0;
    while (struct dirent* entry = hostReaddir(dir)) {
        names.push_back(entry->d_name);
        if (names.size() == 22) place = hostTelldir(dir);
    }
    ASSERT_EQ(names.size(), 52u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    EXPECT_EQ(names[2], "n100");
    EXPECT_EQ(names[51], "n149");
    ASSERT_NE(place, 0);
    hostSeekdir(dir, place);
    std::vector<std::string> again;
    while (struct dirent* entry = hostReaddir(dir)) again.push_back(entry->d_name);
    EXPECT_EQ(again, std::vector<std::string>(names.begin() + 22, names.end()));
    hostClosedir(dir);
}

}  // namespace
