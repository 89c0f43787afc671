// A card whose names another process keeps exchanging for links that lead
// out of it, as fast as it can, while installs and removals run: nothing
// outside the card is ever written, made or deleted.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "test_cli_fixture.h"

using namespace cli_fixture;
using testing_support::TempCard;
namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 30;  // per case and way of finding paths

// Every name under `root` with its bytes (a link as its target).
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string name = it->path().string().substr(root.size());
        if (it->is_symlink(ec)) {
            all[name] = "link " + fs::read_symlink(it->path(), ec).string();
        } else if (it->is_regular_file(ec)) {
            const Bytes data = romwriter::readFile(it->path().string());
            all[name] = std::string(data.begin(), data.end());
        } else {
            all[name] = "dir";
        }
    }
    return all;
}

// A child that exchanges `name` and `link` (beside it) until it is stopped;
// stopping it puts the real entry back under its name.
class Swapper {
  public:
    Swapper(const std::string& name, const std::string& to) : name_(name), link_(name + "~") {
        fs::create_symlink(to, link_);
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
        }
    }
    ~Swapper() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::error_code ec;
        if (fs::is_symlink(name_, ec))
            renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
        // A removal may have taken the link away under the entry's name.
        if (!fs::is_symlink(link_, ec) && !fs::exists(fs::symlink_status(name_, ec)))
            fs::rename(link_, name_, ec);
        if (fs::is_symlink(link_, ec)) fs::remove(link_, ec);
    }
    bool started() const { return pid_ > 0; }

  private:
    std::string name_, link_;
    pid_t pid_;
};

struct RaceCase {
    const char* what;
    const char* device;
    std::string swapped;               // the card path exchanged for a link
    std::vector<std::string> command;  // after the card's option
    bool installFirst;                 // the game is installed before the race
    bool file = false;                 // the name is a file's
};

}  // namespace

TEST(CardRaces, NamesSwappedForLinksNeverLeadOut) {
    const std::string title = titleDir(tidLowOf("ABCD"));
    const std::vector<RaceCase> cases = {
        {"the working copy's folder", "--sd", "/_nds", {"install", "/roms/alpha.nds"}, false},
        {"the category", "--sd", "/title/00030004", {"install", "/roms/alpha.nds"}, false},
        {"the forwarders' folder", "--fat", "/forwarders", {"install", "/roms/alpha.nds"}, false},
        {"a title's content in a removal", "--sd", title + "/content", {"remove", title}, true},
        {"the category in a removal", "--sd", "/title/00030004", {"remove", title}, true},
        {"the working copy",
         "--sd",
         "/_nds/template.dsi",
         {"install", "/roms/alpha.nds"},
         true,
         true},
        {"a forwarder replaced",
         "--fat",
         "/forwarders/alpha.nds",
         {"install", "/roms/alpha.nds"},
         true,
         true},
    };
    for (const RaceCase& c : cases)
        for (bool walk : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (walk ? ", found by the walk" : ", found by openat2"));
            hostSetPathWalk(walk);
            int leaks = 0;
            for (int run = 0; run < RUNS; run++) {
                CardWithProgram folder;
                TempCard outside;
                folder.card.write("/roms/alpha.nds",
                                  romwriter::buildRom(gameSpec("ABCD", "Alpha")));
                // What a run that followed a link would touch outside.
                outside.write("/alpha.nds", "a file outside named after the game");
                outside.write("/template.dsi", "outside");
                outside.write("/00000000.app", "outside");
                outside.write("/title.tmd", "outside");
                outside.makeDirectory("/41424344/content");
                outside.write("/41424344/content/00000000.app", "outside");
                if (c.installFirst) {
                    const CliRun first =
                        runCli({"install", c.device, folder.dir(), "--yes", "/roms/alpha.nds"});
                    ASSERT_EQ(first.status, CLI_OK);
                }
                if (c.file) {
                    if (!folder.card.exists(c.swapped)) folder.card.write(c.swapped, "in the card");
                } else {
                    fs::create_directories(folder.card.path() + c.swapped);
                }
                const auto before = snapshot(outside.path());
                std::vector<std::string> args = {c.command[0], c.device, folder.dir(), "--yes"};
                args.insert(args.end(), c.command.begin() + 1, c.command.end());
                {
                    const std::string to =
                        outside.path() +
                        (c.file ? "/" + fs::path(c.swapped).filename().string() : "");
                    Swapper swapper(folder.card.path() + c.swapped, to);
                    ASSERT_TRUE(swapper.started());
                    runCli(args);
                }
                if (snapshot(outside.path()) != before) leaks++;
            }
            EXPECT_EQ(leaks, 0) << leaks << " of " << RUNS << " runs changed the directory outside";
        }
    hostSetPathWalk(false);
}

// ---------------------------------------------------------------------------
// Links that stay inside the card: a deletion removes a link as a link and
// never walks through it, the command line refuses a title or a forwarder
// reached through one, and a failed install leaves a link it did not make.

namespace {

struct LinkCase {
    const char* what;
    const char* device;
    std::vector<std::pair<std::string, std::string>> links;  // card path, what it leads to
    std::vector<std::string> command;                        // after the card's option and --yes
    int status;
    bool linkStays = false;  // a link the run did not make, which it must leave
};

}  // namespace

TEST(CardLinks, DeletionsNeverGoThroughLinks) {
    const std::string title = titleDir(tidLowOf("ABCD"));
    const std::vector<LinkCase> cases = {
        {"a title's content leads to /roms",
         "--sd",
         {{title + "/content", "/roms"}},
         {"remove", title},
         CLI_OK},
        {"an install replaces a title whose content leads to /roms",
         "--sd",
         {{title + "/content", "/roms"}},
         {"install", "/roms/alpha.nds"},
         -1},
        {"the category leads to a card folder",
         "--sd",
         {{"/title/00030004", "/roms/titles"}},
         {"remove", "/title/00030004/41424344"},
         CLI_FAILED},
        {"/title leads to a card folder",
         "--sd",
         {{"/title", "/roms/tree"}},
         {"remove", "/title/00030004/41424344"},
         CLI_FAILED},
        {"/forwarders leads to /roms",
         "--fat",
         {{"/forwarders", "/roms"}},
         {"remove", "alpha.nds"},
         CLI_FAILED},
        {"a forwarder leads to a game",
         "--fat",
         {{"/forwarders/game.nds", "/roms/alpha.nds"}},
         {"remove", "game.nds"},
         CLI_FAILED},
        {"an install meets a forwarder that leads to a game",
         "--fat",
         {{"/forwarders/alpha.nds", "/roms/bravo.nds"}},
         {"install", "/roms/alpha.nds"},
         -1,
         true},
        {"the working copy leads to a game",
         "--sd",
         {{"/_nds/template.dsi", "/roms/bravo.nds"}},
         {"install", "/roms/alpha.nds"},
         -1,
         true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        CardWithProgram folder;
        folder.card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
        folder.card.write("/roms/bravo.nds", romwriter::buildRom(gameSpec("EFGH", "Bravo")));
        folder.card.write("/roms/titles/41424344/content/00000000.app", "a card file");
        folder.card.write("/roms/tree/00030004/41424344/content/00000000.app", "a card file");
        for (const auto& [link, to] : c.links) {
            fs::create_directories(fs::path(folder.card.path() + link).parent_path());
            fs::create_symlink(folder.card.path() + to, folder.card.path() + link);
        }
        const auto roms = snapshot(folder.card.path() + "/roms");
        std::vector<std::string> args = {c.command[0], c.device, folder.dir(), "--yes"};
        args.insert(args.end(), c.command.begin() + 1, c.command.end());
        const CliRun run = runCli(args);
        if (c.status >= 0) {
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
        }
        if (c.status == CLI_FAILED) {
            EXPECT_NE(run.err.find(c.links[0].first + " is a symbolic link"), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(snapshot(folder.card.path() + "/roms"), roms);
        if (c.linkStays) {
            EXPECT_TRUE(fs::is_symlink(folder.card.path() + c.links[0].first));
        }
    }
}

// A failed install takes away only what it made: a link standing where the
// title would go stays, wherever it leads.
TEST(CardLinks, AFailedInstallKeepsALinkItDidNotMake) {
    const std::string title = titleDir(tidLowOf("ABCD"));
    TempCard outside;
    outside.write("/content/00000000.app", "outside");
    for (const std::string& to : {outside.path(), outside.path() + "/missing"}) {
        SCOPED_TRACE(to);
        CardWithProgram folder;
        folder.card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
        fs::create_directories(folder.card.path() + "/title/00030004");
        fs::create_symlink(to, folder.card.path() + title);
        const auto before = snapshot(outside.path());
        const CliRun run = runCli({"install", "--sd", folder.dir(), "--yes", "/roms/alpha.nds"});
        EXPECT_EQ(run.status, CLI_FAILED) << run.out;
        EXPECT_TRUE(fs::is_symlink(folder.card.path() + title));
        EXPECT_EQ(snapshot(outside.path()), before);
    }
}

// ---------------------------------------------------------------------------
// A hard link to a file outside the card, planted again and again at a name
// an installation writes: the outside file keeps its bytes in every run, and
// the installation either fails saying why or lands on the card alone.

namespace {

// A child that links `from` to `name` until it is stopped.
class Linker {
  public:
    Linker(const std::string& from, const std::string& name) {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) (void)!link(from.c_str(), name.c_str());
        }
    }
    ~Linker() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_;
};

}  // namespace

TEST(CardRaces, HardLinksPlantedDuringAnInstallAreNeverWrittenThrough) {
    const std::string content = titleDir(tidLowOf("ABCD")) + "/content";
    const struct {
        const char* device;
        std::string planted;
    } cases[] = {
        {"--sd", content + "/title.tmd"},
        {"--sd", content + "/00000000.app"},
        {"--fat", "/forwarders/alpha.nds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        int leaks = 0, refused = 0, unclear = 0;
        for (int run = 0; run < RUNS; run++) {
            CardWithProgram folder;
            TempCard outside;
            folder.card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
            outside.write("/kept", "a file outside the card");
            fs::create_directories(fs::path(folder.card.path() + c.planted).parent_path());
            CliRun result;
            {
                Linker linker(outside.path() + "/kept", folder.card.path() + c.planted);
                ASSERT_TRUE(linker.started());
                result = runCli({"install", c.device, folder.dir(), "--yes", "/roms/alpha.nds"});
            }
            if (romwriter::readFile(outside.path() + "/kept") !=
                Bytes{'a', ' ', 'f', 'i', 'l', 'e', ' ', 'o', 'u', 't', 's', 'i',
                      'd', 'e', ' ', 't', 'h', 'e', ' ', 'c', 'a', 'r', 'd'})
                leaks++;
            // A failure names the file it could not write; a success wrote a
            // file of the card's own.
            const std::string said = result.out + result.err;
            struct stat st;
            if (result.status != CLI_OK) {
                refused++;
                if (said.find(c.planted) == std::string::npos &&
                    said.find(strerror(EMLINK)) == std::string::npos) {
                    unclear++;
                    ADD_FAILURE() << said;
                }
            } else if (stat((folder.card.path() + c.planted).c_str(), &st) != 0 ||
                       st.st_nlink != 1) {
                ADD_FAILURE() << "the installed file has another name";
            }
        }
        EXPECT_EQ(leaks, 0) << leaks << " of " << RUNS << " runs wrote the file outside";
        EXPECT_EQ(unclear, 0);
        RecordProperty(std::string("refused ") + c.planted, refused);
    }
}
