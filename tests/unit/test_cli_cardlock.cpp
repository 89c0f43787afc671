// One installation, removal or check-and-repair at a time per card: the lock
// itself, every front end refusing a card another run holds, and two
// command lines installing on one card at once.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_cli_fixture.h"

using namespace cli_fixture;
using testing_support::TempCard;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::vector<std::string> tree(const TempCard& card) {
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(card.path())) {
        std::string line = entry.path().string().substr(card.path().size());
        if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
        all.push_back(line);
    }
    std::sort(all.begin(), all.end());
    return all;
}

struct LockedCard : CardWithProgram {
    LockedCard() {
        card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
        card.write("/roms/bravo.nds", romwriter::buildRom(gameSpec("EFGH", "Bravo")));
    }
};

}  // namespace

TEST(CardLock, OneHolderPerCardDirectory) {
    TempCard one, other;
    fs::create_directory_symlink(one.path(), other.path() + "/same");
    CardLock first;
    ASSERT_EQ(first.take(one.path(), 0), CARD_LOCK_TAKEN);
    struct Case {
        std::string directory;
        CardLockResult result;
    };
    const std::vector<Case> cases = {
        {one.path(), CARD_LOCK_BUSY},
        {one.path() + "/", CARD_LOCK_BUSY},
        {other.path() + "/same", CARD_LOCK_BUSY},  // another name, the same card
        {other.path(), CARD_LOCK_TAKEN},
        {other.path() + "/missing", CARD_LOCK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        CardLock second;
        EXPECT_EQ(second.take(c.directory, 50), c.result);
        EXPECT_EQ(second.held(), c.result == CARD_LOCK_TAKEN);
    }
    first.release();
    CardLock after;
    EXPECT_EQ(after.take(one.path(), 0), CARD_LOCK_TAKEN);
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(fs::is_empty(one.path()));  // the lock leaves nothing on the card
}

// The command line and the console program on the host: a card another run
// holds is refused with one line, and nothing on it changes.
TEST(CardLock, EveryFrontEndRefusesABusyCard) {
    LockedCard folder;
    ASSERT_EQ(runCli({"install", "--sd", folder.dir(), "--yes", "/roms/alpha.nds"}).status, CLI_OK);
    const std::string title = titleDir(tidLowOf("ABCD"));
    ASSERT_TRUE(folder.card.exists(title + "/content/00000000.app"));
    const std::vector<std::string> before = tree(folder.card);
    CardLock held;
    ASSERT_EQ(held.take(folder.dir(), 0), CARD_LOCK_TAKEN);

    const std::string busy = "'" + folder.dir() + "' " + cardBusyText;
    const std::vector<std::vector<std::string>> commands = {
        {"install", "--sd", folder.dir(), "--yes", "/roms/bravo.nds"},
        {"install", "--fat", folder.dir(), "--yes", "/roms/bravo.nds"},
        {"remove", "--sd", folder.dir(), "--yes", title},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(run.err, "brindlewick-cli " + args[0] + ": " + busy + "\n");
        EXPECT_EQ(tree(folder.card), before);
    }
    // The console program: browsing goes on, and an installation ends at
    // the Yes that would start it, with the reason.
    const testing_support::LauncherResult console = testing_support::runLauncher(
        {"--sd", folder.dir(), "--keys", "A wait DOWN DOWN A wait A wait A wait A wait dump", "--",
         "sd:/Brindlewick.dsi"});
    EXPECT_EQ(console.status, 2);
    for (const char* line :
         {"|Error: The card is in use by    |", "|another run. Try again          |",
          "|when it has finished.           |", "|Installation failed.            |"})
        EXPECT_NE(console.out.find(line), std::string::npos) << console.out;
    EXPECT_EQ(console.out.find("Installing"), std::string::npos) << console.out;
    EXPECT_EQ(tree(folder.card), before);

    held.release();
    // Yes to the title in use too, this time.
    const testing_support::LauncherResult free = testing_support::runLauncher(
        {"--sd", folder.dir(), "--keys", "A wait DOWN DOWN A wait A wait A wait A wait A wait dump",
         "--", "sd:/Brindlewick.dsi"});
    EXPECT_NE(free.out.find("Installation complete."), std::string::npos) << free.out;
    EXPECT_EQ(runCli(commands[0]).status, CLI_OK);
    EXPECT_EQ(runCli(commands[2]).status, CLI_OK);
    EXPECT_FALSE(folder.card.exists(title));
}

namespace {

// brindlewick-cli as a child, its output in `log`.
pid_t spawnCli(const std::vector<std::string>& args, const std::string& log) {
    return testing_support::spawnLogged(BRINDLEWICK_CLI, args, log);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Two installs started together on one card: each either installs or says
// the card is busy, and the card ends as the ones that installed say, with
// nothing that check finds wrong.
TEST(CardLock, TwoInstallsAtOnceLeaveARightCard) {
    TempCard logs;
    for (int pair = 0; pair < 6; pair++) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        LockedCard folder;
        const bool flashcard = pair % 2 == 1;
        const std::string device = flashcard ? "--fat" : "--sd";
        const std::vector<std::string> games = {"/roms/alpha.nds", "/roms/bravo.nds"};
        pid_t pids[2];
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> args = {"install", device, folder.dir(), "--yes", games[i]};
            pids[i] = spawnCli(args, logs.path() + "/" + std::to_string(i));
            ASSERT_GT(pids[i], 0);
        }
        int installed = 0;
        for (int i = 0; i < 2; i++) {
            const int status = waitFor(pids[i]);
            const Bytes log = logs.read("/" + std::to_string(i));
            const std::string text(log.begin(), log.end());
            SCOPED_TRACE(text);
            ASSERT_TRUE(status == CLI_OK ||
                        (status == CLI_FAILED && text.find(cardBusyText) != std::string::npos));
            const std::string placed =
                flashcard ? "/forwarders/" + games[i].substr(6)
                          : titleDir(tidLowOf(i == 0 ? "ABCD" : "EFGH")) + "/content/title.tmd";
            EXPECT_EQ(folder.card.exists(placed), status == CLI_OK);
            installed += status == CLI_OK;
        }
        EXPECT_GE(installed, 1);
        const CliRun check = runCli({"check", device, folder.dir()});
        EXPECT_EQ(check.status, CLI_OK) << check.out << check.err;
        const CliRun list = runCli({"list", device, folder.dir()});
        EXPECT_EQ(list.status, CLI_OK);
    }
}
