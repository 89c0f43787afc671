// A command-line installation syncs each file it writes and each folder it
// changes exactly once before it reports the game installed: nothing left
// unsynced, nothing synced twice, nothing synced after the report.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "test_cli_fixture.h"

using namespace cli_fixture;
namespace fs = std::filesystem;

namespace {

const char* const INSTALLED = "Installation complete.";

// Card paths and what they hold: a file its bytes, a directory its names
// with their inodes, so that a name removed and made again shows as a change
// where the new file did not get the old one's inode.
std::map<std::string, std::string> state(const std::string& root) {
    std::map<std::string, std::string> all;
    all["/"] = "";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string path = it->path().string().substr(root.size());
        struct stat st = {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << path;
        if (it->is_regular_file(ec)) {
            const Bytes data = romwriter::readFile(it->path().string());
            all[path] = "file " + std::string(data.begin(), data.end());
        } else {
            all.emplace(path, "");
        }
        std::string parent = fs::path(path).parent_path().string();
        all[parent] += " " + it->path().filename().string() + "#" + std::to_string(st.st_ino);
    }
    return all;
}

// What must have reached the card: files new or changed, directories whose
// names changed (a new one that holds nothing is held by its parent).
std::set<std::string> changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
    std::set<std::string> paths;
    for (const auto& [path, what] : after) {
        auto old = before.find(path);
        if (old == before.end() ? !what.empty() : old->second != what) paths.insert(path);
    }
    for (const auto& [path, what] : before)
        if (!after.count(path)) paths.insert(fs::path(path).parent_path().string());
    return paths;
}

size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// One command run in-process; each sync with the number of games reported
// installed before it.
struct SyncedRun {
    CliRun run;
    std::vector<std::pair<std::string, size_t>> syncs;
};

SyncedRun runWatched(const std::vector<std::string>& args) {
    SyncedRun watched;
    char* text = nullptr;
    size_t size = 0;
    CliIo io;
    io.out = open_memstream(&text, &size);
    io.err = tmpfile();
    io.in = tmpfile();
    hostSetSyncHook([&](const char*, const std::string& path) {
        fflush(io.out);
        watched.syncs.push_back({path, count(std::string(text, size), INSTALLED)});
    });
    watched.run.status = cliMain(args, io);
    hostSetSyncHook(nullptr);
    fclose(io.out);
    watched.run.out.assign(text, size);
    free(text);
    watched.run.err = readAll(io.err);
    fclose(io.in);
    return watched;
}

}  // namespace

TEST(CliSync, EachChangeOfAnInstallationReachesTheCardOnceBeforeItIsReported) {
    struct Step {
        const char* what;
        std::vector<std::string> options;
        const char* game;
    };
    const struct {
        const char* device;
        std::vector<Step> steps;  // in turn, on one card
    } cases[] = {
        {"--sd",
         {{"the first game on a fresh card", {}, "/roms/alpha.nds"},
          {"a second game", {}, "/roms/beta.nds"},
          {"a homebrew game, its code drawn and the header fixed", {}, "/roms/brew.nds"},
          {"a title replaced in its place", {"--again"}, "/roms/alpha.nds"}}},
        {"--fat",
         {{"the first game on a fresh card", {}, "/roms/alpha.nds"},
          {"a second game", {}, "/roms/beta.nds"},
          {"a forwarder replaced", {"--again"}, "/roms/alpha.nds"}}},
    };
    for (const auto& c : cases) {
        CardWithProgram card;
        card.card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
        card.card.write("/roms/beta.nds", romwriter::buildRom(gameSpec("EFGH", "Beta")));
        card.card.write("/roms/brew.nds", romwriter::buildRom(gameSpec("####", "Brew")));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(c.device) + ", " + step.what);
            std::vector<std::string> args = {"install", c.device, card.dir(), "--yes"};
            args.insert(args.end(), step.options.begin(), step.options.end());
            args.push_back(step.game);
            const auto before = state(card.dir());
            const SyncedRun watched = runWatched(args);
            ASSERT_EQ(watched.run.status, CLI_OK) << watched.run.out << watched.run.err;
            ASSERT_EQ(count(watched.run.out, INSTALLED), 1u) << watched.run.out;
            const std::set<std::string> needed = changed(before, state(card.dir()));
            EXPECT_FALSE(needed.empty());
            std::map<std::string, int> times;
            for (const auto& [path, reported] : watched.syncs) {
                EXPECT_EQ(reported, 0u) << path << " synced after the report";
                times[path]++;
            }
            for (const std::string& path : needed) EXPECT_EQ(times[path], 1) << path;
            for (const auto& [path, n] : times) EXPECT_EQ(n, 1) << path;
        }
    }
}

// Many games in one run, as the benchmark installs them: each game's syncs
// come before its report, none twice.
TEST(CliSync, GamesInOneRunEachSyncOnce) {
    for (const char* device : {"--sd", "--fat"}) {
        SCOPED_TRACE(device);
        CardWithProgram card;
        std::vector<std::string> args = {"install", device, card.dir(), "--yes"};
        const std::vector<std::string> codes = {"ABCD", "EFGH", "IJKL", "MNOP"};
        for (const std::string& code : codes) {
            card.card.write("/roms/" + code + ".nds", romwriter::buildRom(gameSpec(code, code)));
            args.push_back("/roms/" + code + ".nds");
        }
        const SyncedRun watched = runWatched(args);
        ASSERT_EQ(watched.run.status, CLI_OK) << watched.run.out << watched.run.err;
        std::vector<std::map<std::string, int>> games(codes.size() + 1);
        for (const auto& [path, reported] : watched.syncs) games[reported][path]++;
        for (size_t game = 0; game < codes.size(); game++) {
            SCOPED_TRACE(codes[game]);
            // Its content or forwarder, its working copy and their folders.
            EXPECT_GE(games[game].size(), device == std::string("--sd") ? 7u : 4u);
            for (const auto& [path, n] : games[game]) EXPECT_EQ(n, 1) << path;
        }
        EXPECT_EQ(games.back().size(), 0u) << "synced after the last report";
    }
}
