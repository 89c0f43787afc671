// "Complete" means on the medium: every file a flow wrote and every
// directory it changed is synced before the flow says it is complete, and
// a removal syncs what it changed before it reports it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "console_frontend.h"
#include "install.h"
#include "storage.h"
#include "test_install_fixture.h"

using namespace install_fixture;
namespace fs = std::filesystem;

namespace {

// Card paths: a file with its bytes, a directory with its names.
std::map<std::string, std::string> state(const testing_support::TempCard& card) {
    std::map<std::string, std::string> all;
    all["/"] = "";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(card.path(), ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string path = it->path().generic_string().substr(card.path().size());
        if (it->is_regular_file(ec)) {
            const Bytes data = romwriter::readFile(it->path().string());
            all[path] = "file " + std::string(data.begin(), data.end());
        } else {
            all.emplace(path, "");
        }
        const std::string parent = fs::path(path).parent_path().generic_string();
        all[parent] += " " + it->path().filename().string();
    }
    return all;
}

// What changed between the two states and so must have reached the medium:
// files new or changed, and directories whose names changed.
std::set<std::string> changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
    std::set<std::string> paths;
    for (const auto& [path, what] : after) {
        auto old = before.find(path);
        bool isNew = old == before.end();
        if (isNew && what.empty()) continue;  // a new empty directory: its parent holds it
        if (isNew || old->second != what) paths.insert(path);
    }
    for (const auto& [path, what] : before)
        if (!after.count(path)) paths.insert(fs::path(path).parent_path().generic_string());
    return paths;
}

struct SyncTest : CardTest {
    std::set<std::string> synced;
    std::set<std::string> syncedAtComplete;
    bool completeSeen = false;

    void watch() {
        hostSetSyncHook([this](const char*, const std::string& path) { synced.insert(path); });
        hostSetConsoleHook([this](const PrintConsole*, const char* bytes, size_t length) {
            if (bytes && std::string(bytes, length).find("complete.") != std::string::npos &&
                !completeSeen) {
                completeSeen = true;
                syncedAtComplete = synced;
            }
        });
    }
    void TearDown() override {
        hostReset();
        hostSetSyncHook(nullptr);
    }
};

}  // namespace

TEST_F(SyncTest, AnInstallIsOnTheMediumWhenItSaysComplete) {
    for (bool dsi : {true, false}) {
        SCOPED_TRACE(dsi ? "system memory" : "flashcard");
        start(dsi);
        putTarget(romwriter::buildRom(targetSpec()));
        const auto before = state(home());
        synced.clear();
        completeSeen = false;
        watch();
        bool installed = false;
        ASSERT_TRUE(testing_support::runWithKeys(
            "wait A B", [&] { installed = install(consoleFrontend(), "/roms/game.nds", false); }));
        ASSERT_TRUE(installed);
        ASSERT_TRUE(completeSeen);
        const std::set<std::string> needed = changed(before, state(home()));
        EXPECT_FALSE(needed.empty());
        for (const std::string& path : needed) EXPECT_TRUE(syncedAtComplete.count(path)) << path;
    }
}

TEST_F(SyncTest, ARemovalIsOnTheMediumWhenItIsReported) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec()));
    bool installed = false;
    ASSERT_TRUE(testing_support::runWithKeys(
        "wait A B", [&] { installed = install(consoleFrontend(), "/roms/game.nds", false); }));
    ASSERT_TRUE(installed);
    const auto before = state(home());
    synced.clear();
    watch();
    // Each removal is synced before its "Done" is printed.
    std::vector<std::string> unsyncedAtDone;
    hostSetConsoleHook([&](const PrintConsole*, const char* bytes, size_t length) {
        if (bytes && std::string(bytes, length).find("Done") != std::string::npos) {
            const std::set<std::string> needed = changed(before, state(home()));
            for (const std::string& path : needed)
                if (!synced.count(path)) unsyncedAtDone.push_back(path);
        }
    });
    EXPECT_TRUE(deleteDir(consoleFrontend(), "/title/00030004/41424344"));
    EXPECT_FALSE(home().exists("/title/00030004/41424344"));
    EXPECT_EQ(unsyncedAtDone, std::vector<std::string>{});
    EXPECT_TRUE(synced.count("/title/00030004"));
}
