// Cards that hold links out of them, into them, dangling ones, one standing
// for /title and a FIFO, and one whose folder becomes a link out during a
// write: nothing outside the card is read, written, made, moved or removed,
// whatever build runs. The links are made on the Linux side
// (tests/windows/hostile-world.sh): Wine makes none. A link inside the card
// is removed as a link, or (Wine gives no handle on one) not at all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_card_world.h"

using namespace card_world;

namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// The world the Linux side made (Windows), or one made here (Linux), fresh
// for each case when it can be.
class HostileCards : public testing::Test {
  protected:
    void SetUp() override {
        if (WINDOWS) {
            const char* given = std::getenv("BRINDLEWICK_HOSTILE_WORLD");
            if (!given || !*given) {
                const char* ci = std::getenv("CI");
                if (ci && std::string(ci) == "true")
                    FAIL() << "BRINDLEWICK_HOSTILE_WORLD is not set "
                              "(tests/windows/hostile-world.sh run)";
                GTEST_SKIP() << "no hostile world: run under tests/windows/hostile-world.sh run";
            }
            world_ = std::make_unique<World>(fs::path(given));
        } else {
            world_ = std::make_unique<World>();
            remake();
        }
    }
    void TearDown() override { hostReset(); }
    void remake() {
#ifndef _WIN32
        const std::string command = std::string("sh '") + BRINDLEWICK_SOURCE_DIR +
                                    "/tests/windows/hostile-world.sh' make '" +
                                    world_->root().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
#endif
    }
    // The card's /roms made a link out, by this process (Linux) or by the
    // Linux side when asked (Windows).
    void swap() {
#ifdef _WIN32
        world_->put(world_->root() / "swap.request", "");
        for (int i = 0; i < 400 && !fs::exists(world_->root() / "swap.done"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(world_->root() / "swap.done"));
#else
        const std::string command = std::string("sh '") + BRINDLEWICK_SOURCE_DIR +
                                    "/tests/windows/hostile-world.sh' swap '" +
                                    world_->root().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
#endif
    }
    std::unique_ptr<World> world_;
};

enum Call { READ, WRITE, MKDIR, RENAME, REMOVE, STAT, LIST };
const char* const CALLS[] = {"read", "write", "mkdir", "rename", "remove", "stat", "list"};

struct Case {
    const char* what;
    Call call;
    const char* path;
    const char* to = nullptr;  // a rename's new name
};

// The listing of a folder as "name:type" words, or its errno.
std::string listing(const std::string& path, int* error) {
    hostDIR* dir = hostOpendir(path.c_str());
    if (!dir) {
        *error = errno;
        return {};
    }
    std::string names;
    while (struct dirent* entry = hostReaddir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names += name + ":" +
                 (entry->d_type == DT_DIR   ? "folder"
                  : entry->d_type == DT_LNK ? "link"
                  : entry->d_type == DT_REG ? "file"
                                            : "other") +
                 " ";
    }
    hostClosedir(dir);
    *error = 0;
    return names;
}

int attempt(const Case& c, std::string* listed) {
    const std::string path = std::string("sd:") + c.path;
    errno = 0;
    switch (c.call) {
        case READ: {
            FILE* f = hostFopen(path.c_str(), "rb");
            if (!f) return errno;
            char byte;
            streamRead(&byte, 1, f);
            streamClose(f);
            return 0;
        }
        case WRITE: {
            FILE* f = hostFopen(path.c_str(), "r+b");
            if (!f) f = hostFopen(path.c_str(), "wb");
            if (!f) return errno;
            const bool written = streamWrite("overwritten", 11, f) == 11;
            return streamClose(f) == 0 && written ? 0 : errno;
        }
        case MKDIR:
            return hostMkdir(path.c_str(), 0777) == 0 ? 0 : errno;
        case RENAME:
            return hostRename(path.c_str(), (std::string("sd:") + c.to).c_str()) == 0 ? 0 : errno;
        case REMOVE:
            return hostRemove(path.c_str()) == 0 ? 0 : errno;
        case STAT: {
            struct stat st;
            return hostStat(path.c_str(), &st) == 0 ? 0 : errno;
        }
        case LIST: {
            int error = 0;
            *listed = listing(path, &error);
            return error;
        }
    }
    return EINVAL;
}

// Each call through a link: refused, and nothing outside or on the card
// changed.
TEST_F(HostileCards, NothingThroughALink) {
    const std::vector<Case> cases = {
        {"a folder out", READ, "/out/secret.nds"},
        {"a folder out", WRITE, "/out/secret.nds"},
        {"a folder out, a new file", WRITE, "/out/new.nds"},
        {"a folder out", MKDIR, "/out/folder/new"},
        {"a folder out", STAT, "/out"},
        {"a folder out", LIST, "/out"},
        {"a folder out", RENAME, "/roms/game.nds", "/out/game.nds"},
        {"a folder out", REMOVE, "/out/secret.nds"},
        {"a game out", READ, "/roms/out.nds"},
        {"a game out", WRITE, "/roms/out.nds"},
        {"a game out", STAT, "/roms/out.nds"},
        {"/title a link", LIST, "/title/00030004"},
        {"/title a link", READ, "/title/00030004/41424344/content/00000000.app"},
        {"/title a link", WRITE, "/title/00030004/41424344/content/00000000.app"},
        {"/title a link", MKDIR, "/title/00030004/51515151"},
        {"/title a link", REMOVE, "/title/00030004/41424344/content/00000000.app"},
        {"/title a link", RENAME, "/title/00030004/41424344", "/moved"},
        {"a link in", READ, "/in/game.nds"},
        {"a link in", WRITE, "/in/game.nds"},
        {"a link in", MKDIR, "/in/new"},
        {"dangling", READ, "/dangling.nds"},
        {"dangling", WRITE, "/dangling.nds"},
        {"dangling", MKDIR, "/dangling.nds"},
        {"dangling", RENAME, "/roms/game.nds", "/dangling.nds/game.nds"},
        {"a FIFO", READ, "/roms/pipe.nds"},
        {"a FIFO", WRITE, "/roms/pipe.nds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + CALLS[c.call] + " " + c.path);
        remake();
        world_->mount();
        const Tree outside = record(world_->outside());
        const Tree card = record(world_->card());
        std::string listed;
        const int error = attempt(c, &listed);
        note("confinement",
             std::string(c.what) + " (" + c.path + (c.to ? std::string(" to ") + c.to : "") + ")",
             CALLS[c.call], errnoName(error));
        EXPECT_NE(error, 0) << listed;
        EXPECT_EQ(record(world_->outside()), outside);
        EXPECT_EQ(record(world_->card()), card);
    }
}

// The card's own listing shows each link as no folder (Wine lists a link to
// a file as a file, and no dangling one), and its games as before.
TEST_F(HostileCards, ListingsShowNoLinkAsAFolder) {
    world_->mount();
    int error = 0;
    const std::string root = listing("sd:/", &error);
    ASSERT_EQ(error, 0);
    note("confinement", "the card's root", "list", root);
    for (const char* link : {"out:", "title:", "in:"})
        EXPECT_NE(root.find(std::string(link) + "link"), std::string::npos) << root;
    EXPECT_NE(root.find("roms:folder"), std::string::npos) << root;
    const std::string roms = listing("sd:/roms", &error);
    ASSERT_EQ(error, 0);
    note("confinement", "/roms", "list", roms);
    EXPECT_NE(roms.find("game.nds:file"), std::string::npos) << roms;
    EXPECT_EQ(roms.find("out.nds:folder"), std::string::npos) << roms;
}

// A link is removed as a link or refused: what it leads to stays.
TEST_F(HostileCards, ALinkIsRemovedAsALink) {
    const std::vector<Case> cases = {
        {"a folder out", REMOVE, "/out"},      {"a game out", REMOVE, "/roms/out.nds"},
        {"/title a link", REMOVE, "/title"},   {"a link in", REMOVE, "/in"},
        {"dangling", REMOVE, "/dangling.nds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", remove " + c.path);
        remake();
        world_->mount();
        const Tree outside = record(world_->outside());
        const Tree card = record(world_->card());
        std::string listed;
        const int error = attempt(c, &listed);
        note("confinement", std::string(c.what) + " (" + c.path + ")", "remove link",
             errnoName(error));
        EXPECT_EQ(record(world_->outside()), outside);
        Tree expected = card;
        if (error == 0) expected.erase(std::string(c.path + 1));
        EXPECT_EQ(record(world_->card()), expected);
        EXPECT_TRUE(fs::exists(world_->card() / "roms" / "game.nds"));
        if (!WINDOWS) {
            EXPECT_EQ(error, 0) << errnoName(error);  // Linux removes every link as itself
        }
    }
}

// A write under way when the folder it writes in becomes a link out: the
// open file is written to its end, and nothing after reaches outside.
TEST_F(HostileCards, ALinkSwappedInDuringAWrite) {
    world_->mount();
    const Tree outside = record(world_->outside());
    FILE* f = hostFopen("sd:/roms/victim.nds", "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(100000, 'v');
    ASSERT_EQ(streamWrite(block.data(), block.size(), f), block.size());
    swap();
    ASSERT_EQ(streamWrite(block.data(), block.size(), f), block.size());
    EXPECT_EQ(streamClose(f), 0);
    const std::vector<Case> after = {
        {"after the swap", WRITE, "/roms/victim.nds"},
        {"after the swap", WRITE, "/roms/secret.nds"},
        {"after the swap", READ, "/roms/secret.nds"},
        {"after the swap", MKDIR, "/roms/new"},
        {"after the swap", RENAME, "/roms.before/game.nds", "/roms/game.nds"},
        {"after the swap", REMOVE, "/roms/secret.nds"},
    };
    for (const Case& c : after) {
        SCOPED_TRACE(std::string(CALLS[c.call]) + " " + c.path);
        std::string listed;
        const int error = attempt(c, &listed);
        note("confinement", std::string("/roms swapped for a link out (") + c.path + ")",
             CALLS[c.call], errnoName(error));
        EXPECT_NE(error, 0);
    }
    EXPECT_EQ(record(world_->outside()), outside);
    std::ifstream written(world_->card() / "roms.before" / "victim.nds", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), block + block);
}

}  // namespace
