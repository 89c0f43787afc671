// FIFOs where games, templates, program images and title files go: every
// command and the console's screens end (a generous bound stands for "does
// not hang"), a FIFO is refused as not a file, and nothing opens one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "test_cli_fixture.h"

using namespace cli_fixture;
using testing_support::TempCard;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Far more than any of these runs takes; only a run that waits on a FIFO
// for ever reaches it.
const char* const BOUND_SECONDS = "120";
constexpr int TIMED_OUT = 124;  // timeout(1)'s status

struct Bounded {
    int status = -1;
    std::string output;
};

Bounded bounded(const std::string& program, const std::vector<std::string>& args,
                const std::string& log) {
    std::vector<std::string> all = {"-s", "KILL", BOUND_SECONDS, program};
    all.insert(all.end(), args.begin(), args.end());
    Bounded run;
    const pid_t pid = testing_support::spawnLogged("timeout", all, log);
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const Bytes out = romwriter::readFile(log);
    run.output.assign(out.begin(), out.end());
    return run;
}

void makeFifo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

struct Case {
    const char* what;
    std::vector<std::string> args;  // @ stands for the card directory, % for the scratch one
    int status;                     // -1: any that is not a hang
    const char* says;               // in the output, or null
};

}  // namespace

TEST(Fifos, EveryCommandAndScreenEnds) {
    CardWithProgram folder;
    TempCard scratch;
    folder.card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    ASSERT_EQ(runCli({"install", "--sd", folder.dir(), "--yes", "/roms/alpha.nds"}).status, CLI_OK);
    ASSERT_EQ(runCli({"install", "--fat", folder.dir(), "--yes", "/roms/alpha.nds"}).status,
              CLI_OK);
    const std::string title = folder.dir() + titleDir(tidLowOf("ABCD"));
    makeFifo(folder.dir() + "/roms/fifo.nds");
    makeFifo(folder.dir() + "/roms/more/deep.nds");
    makeFifo(folder.dir() + "/fifo.nds");
    makeFifo(title + "/content/extra.bin");
    makeFifo(folder.dir() + "/title/00030004/fifo");
    makeFifo(folder.dir() + "/forwarders/fifo.nds");
    makeFifo(scratch.path() + "/template.nds");
    makeFifo(scratch.path() + "/program.dsi");
    const std::vector<Case> cases = {
        {"install, a FIFO on the card",
         {"install", "--sd", "@", "--yes", "@/roms/fifo.nds"},
         CLI_FAILED,
         "not a file"},
        {"install, a FIFO by card path",
         {"install", "--sd", "@", "--yes", "/roms/fifo.nds"},
         CLI_FAILED,
         "not a file"},
        {"install on a flashcard",
         {"install", "--fat", "@", "--yes", "/roms/fifo.nds"},
         CLI_FAILED,
         nullptr},
        {"install, a FIFO as the program",
         {"install", "--sd", "@", "--yes", "--program", "%/program.dsi", "/roms/alpha.nds"},
         CLI_FAILED,
         nullptr},
        {"make, a FIFO as the game",
         {"make", "%/template.nds", "--for", "sd", "--path", "/roms/x.nds", "-o", "%/out.nds"},
         CLI_FAILED,
         nullptr},
        {"make, a FIFO as the template",
         {"make", "@/roms/alpha.nds", "--for", "flashcard", "--path", "/roms/alpha.nds",
          "--template", "%/template.nds", "-o", "%/out.nds"},
         CLI_FAILED,
         nullptr},
        {"list", {"list", "--sd", "@"}, CLI_OK, nullptr},
        {"list a flashcard", {"list", "--fat", "@"}, CLI_OK, nullptr},
        {"check", {"check", "--sd", "@"}, -1, nullptr},
        {"check a flashcard", {"check", "--fat", "@"}, -1, nullptr},
        {"slots", {"slots", "--sd", "@"}, CLI_OK, nullptr},
        {"info", {"info", "@/roms/fifo.nds"}, CLI_FAILED, "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            if (arg[0] == '@') arg = folder.dir() + arg.substr(1);
            if (arg[0] == '%') arg = scratch.path() + arg.substr(1);
            args.push_back(arg);
        }
        const Bounded run = bounded(BRINDLEWICK_CLI, args, scratch.path() + "/log");
        EXPECT_NE(run.status, TIMED_OUT) << run.output;
        if (c.status >= 0) {
            EXPECT_EQ(run.status, c.status) << run.output;
        }
        if (c.says) {
            EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        }
    }
    // The console's browser over folders with FIFOs, one picked for its
    // details and for an install; then the check screen.
    const std::vector<std::string> scripts = {
        "A wait dump DOWN wait dump A wait dump A wait A wait dump B B B B",
        "A wait DOWN DOWN DOWN A wait A wait DOWN A wait B B B B",
        "DOWN A wait dump B",
    };
    for (const std::string& keys : scripts) {
        SCOPED_TRACE(keys);
        const Bounded run =
            bounded(BRINDLEWICK_LAUNCHER,
                    {"--sd", folder.dir(), "--keys", keys, "--", "sd:/Brindlewick.dsi"},
                    scratch.path() + "/log");
        EXPECT_TRUE(run.status == 0 || run.status == 2) << run.status << run.output;
    }
    EXPECT_FALSE(fs::exists(scratch.path() + "/out.nds"));
    EXPECT_TRUE(fs::is_fifo(folder.dir() + "/roms/fifo.nds"));
}
