// brindlewick-cli install, make and remove: a folder of games in one run
// answered both ways, the forwarder that make writes against what the
// console's own installation writes, and removals that stay in the title
// tree.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "console_frontend.h"
#include "install.h"
#include "main.h"
#include "nitrofs.h"
#include "test_cli_fixture.h"
#include "test_install_fixture.h"

using namespace cli_fixture;

namespace {

// The card paths of everything on a card, for "nothing changed".
std::vector<std::string> tree(const testing_support::TempCard& card) {
    // The card's own folder is cut off each path, so the result can be compared with literal card
    // paths. Directories are listed too, and a link to a directory is listed but not entered.
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card.path()))
        paths.push_back(entry.path().string().substr(card.path().size()));
    // Directory iteration has no fixed order; without sorting, two listings of the same card could
    // differ.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Good games, a damaged one and a DSiWare title, in /roms.
struct GameFolder : CardWithProgram {
    // Each game stands for one outcome: alpha and bravo install without a question, damaged is
    // refused, and the DSiWare title is asked about.
    GameFolder() {
        card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
        card.write("/roms/bravo.nds", romwriter::buildRom(gameSpec("EFGH", "Bravo")));
        romwriter::RomSpec damaged = gameSpec("IJKL", "Damaged");
        // A header CRC that does not hold cannot be answered away, so a run over this folder ends
        // with CLI_FAILED even under --yes. The tests below expect that status from
        // install("--yes").
        damaged.wrongHeaderCrc = true;
        card.write("/roms/damaged.nds", romwriter::buildRom(damaged));
        card.write("/roms/dsiware.dsi", romwriter::buildRom(dsiwareSpec("WXYZ", "DSiWare")));
    }
    // Three paths on the PC and one on the card: the command takes both forms, and every run over
    // the folder tries both.
    std::vector<std::string> games() const {
        return {dir() + "/roms/alpha.nds", dir() + "/roms/bravo.nds", dir() + "/roms/damaged.nds",
                "/roms/dsiware.dsi"};
    }
    // The answer always goes in, so these runs never wait for input. `extra` is for further
    // options such as --again.
    CliRun install(const std::string& answer, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"install", "--sd", dir(), answer};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& game : games()) args.push_back(game);
        return runCli(args);
    }
};

std::string lastLine(const std::string& text) {
    // The summary is the last line of an installation's output. No output gives an empty string,
    // which then fails the comparison and not the access.
    const std::vector<std::string> all = lines(text);
    return all.empty() ? "" : all.back();
}

}  // namespace

TEST(CliInstall, AFolderOfGamesAnsweredBothWays) {
    struct Case {
        const char* answer;
        const char* summary;
        bool dsiwareInstalled;
    };
    const std::vector<Case> cases = {
        {"--yes", "3 installed, 0 skipped, 0 declined, 1 failed", true},
        {"--no", "2 installed, 0 skipped, 1 declined, 1 failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        GameFolder folder;
        const CliRun run = folder.install(c.answer);
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(lastLine(run.out), c.summary) << run.out;
        EXPECT_TRUE(folder.card.exists(titleDir(tidLowOf("ABCD")) + "/content/title.tmd"));
        EXPECT_TRUE(folder.card.exists(titleDir(tidLowOf("EFGH")) + "/content/title.tmd"));
        EXPECT_FALSE(folder.card.exists(titleDir(tidLowOf("IJKL"))));
        EXPECT_EQ(folder.card.exists(titleDir(tidLowOf("WXYZ"))), c.dsiwareInstalled);
        // The console's own lines, the dialogs' button legends left out.
        EXPECT_TRUE(hasLine(run.out, "Installing /roms/alpha.nds"));
        EXPECT_TRUE(hasLine(run.out, "Creating 00000000.app...Done"));
        EXPECT_TRUE(hasLine(run.out, "Error: Header CRC check failed. This ROM may be corrupt."));
        EXPECT_NE(run.out.find("for full compatibility. Install anyway?\n"), std::string::npos);
        EXPECT_TRUE(hasLine(run.out, c.dsiwareInstalled ? "> yes" : "> no"));
        EXPECT_FALSE(hasLine(run.out, "Back - [B]"));
        EXPECT_FALSE(hasLine(run.out, "Okay - [A]"));
        EXPECT_FALSE(hasLine(run.out, "Are you sure you want to install"));
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos);  // no terminal, no colours
    }
}

TEST(CliInstall, TitlesInUseAnsweredBothWays) {
    GameFolder folder;
    ASSERT_EQ(folder.install("--yes").status, CLI_FAILED);
    const Bytes first = folder.card.read(titleDir(tidLowOf("ABCD")) + "/content/00000000.app");

    // A second run skips what is installed; --again runs the flows anew.
    const CliRun no = folder.install("--no", {"--again"});
    EXPECT_EQ(lastLine(no.out), "0 installed, 0 skipped, 3 declined, 1 failed") << no.out;
    EXPECT_TRUE(
        hasLine(no.out, "Title 00030004/41424344 is already used. Install anyway, in its place?"));
    EXPECT_TRUE(folder.card.read(titleDir(tidLowOf("ABCD")) + "/content/00000000.app") == first);

    const CliRun yes = folder.install("--yes", {"--again"});
    EXPECT_EQ(lastLine(yes.out), "3 installed, 0 skipped, 0 declined, 1 failed") << yes.out;
    EXPECT_TRUE(hasLine(yes.out, titleDir(tidLowOf("ABCD")) + "/content/title.tmd...Done"));

    const CliRun randomized = folder.install("--yes", {"--again", "--randomize"});
    EXPECT_EQ(lastLine(randomized.out), "3 installed, 0 skipped, 0 declined, 1 failed");
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder.card.path() + "/title/00030004"),
                      std::filesystem::directory_iterator()),
        6);
}

TEST(CliInstall, QuestionsAskedOnATerminal) {
    GameFolder folder;
    // "maybe" is no answer, so the question is put again and "y" settles it. The plain game after
    // it asks nothing and needs no input.
    const CliRun run =
        runCli({"install", "--sd", folder.dir(), "/roms/dsiware.dsi", "/roms/alpha.nds"},
               "maybe\ny\n", true);
    EXPECT_EQ(run.status, CLI_OK) << run.out;
    EXPECT_NE(run.out.find("Install anyway?"), std::string::npos);
    // The prompts follow each other directly because what is typed comes from the input and is not
    // part of the captured output.
    EXPECT_NE(run.out.find("Answer y or n: Answer y or n: "), std::string::npos);
    EXPECT_NE(run.out.find("\x1b[92mDone\x1b[0m"),
              std::string::npos);  // coloured as on the console
    EXPECT_TRUE(folder.card.exists(titleDir(tidLowOf("WXYZ"))));

    // With no answer at all, a question is a No.
    GameFolder again;
    // The input ends at once. The declined game makes the run fail, unlike one that is skipped
    // because a forwarder already starts it.
    const CliRun closed = runCli({"install", "--sd", again.dir(), "/roms/dsiware.dsi"}, "", true);
    EXPECT_EQ(closed.status, CLI_FAILED);
    EXPECT_FALSE(again.card.exists(titleDir(tidLowOf("WXYZ"))));
}

TEST(CliInstall, Flashcard) {
    GameFolder folder;
    const CliRun run = runCli({"install", "--fat", folder.dir(), "--ds", "--yes", "/roms/alpha.nds",
                               "/roms/damaged.nds"});
    EXPECT_EQ(lastLine(run.out), "1 installed, 0 skipped, 0 declined, 1 failed") << run.out;
    EXPECT_TRUE(folder.card.exists("/forwarders/alpha.nds"));
    EXPECT_TRUE(hasLine(run.out, "Creating forwarder...Done"));
    // The flashcard is named as it is: nothing speaks of an SD card.
    EXPECT_TRUE(hasLine(run.out, "Template copied to the flashcard."));
    EXPECT_TRUE(hasLine(run.out, "Enough room on the flashcard?...Yes"));
    EXPECT_EQ(run.out.find("SD"), std::string::npos) << run.out;
    const CliRun again =
        runCli({"install", "--fat", folder.dir(), "--no", "--again", "/roms/alpha.nds"});
    EXPECT_EQ(lastLine(again.out), "0 installed, 0 skipped, 1 declined, 0 failed");
    EXPECT_TRUE(hasLine(again.out, "Forwarder /forwarders/alpha.nds already exists. Replace it?"));
    // A No is one verdict.
    EXPECT_TRUE(hasLine(again.out, "Declined."));
    EXPECT_EQ(again.out.find("Error:"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Installation failed."), std::string::npos) << again.out;
}

namespace {

// Every file of a card with its bytes, for "nothing changed".
std::map<std::string, Bytes> contents(const testing_support::TempCard& card) {
    // Keyed by card path, so comparing two maps finds added, removed and changed files at once.
    std::map<std::string, Bytes> files;
    // Only regular files are kept; directories show up in tree(), not here.
    for (const std::string& path : tree(card))
        if (std::filesystem::is_regular_file(card.path() + path)) files[path] = card.read(path);
    return files;
}

}  // namespace

TEST(CliInstall, ReinstallingSkipsWhatAForwarderAlreadyStarts) {
    for (const char* device : {"--sd", "--fat"}) {
        SCOPED_TRACE(device);
        CardWithProgram card;
        // Homebrew with the placeholder code gets a fresh title ID each time.
        card.card.write("/roms/one.nds", romwriter::buildRom(gameSpec("####", "One")));
        card.card.write("/roms/two.nds", romwriter::buildRom(gameSpec("####", "Two")));
        card.card.write("/roms/coded.nds", romwriter::buildRom(gameSpec("ABCD", "Coded")));
        card.card.write("/roms/new.nds", romwriter::buildRom(gameSpec("EFGH", "New")));
        const std::vector<std::string> batch = {"install",        device,
                                                card.dir(),       "--yes",
                                                "/roms/one.nds",  card.dir() + "/roms/two.nds",
                                                "/roms/coded.nds"};
        const CliRun first = runCli(batch);
        ASSERT_EQ(first.status, CLI_OK) << first.out;
        EXPECT_EQ(lastLine(first.out), "3 installed, 0 skipped, 0 declined, 0 failed");
        const auto before = contents(card.card);

        // The same batch again adds nothing and is no failure.
        const CliRun second = runCli(batch);
        EXPECT_EQ(second.status, CLI_OK) << second.out;
        EXPECT_EQ(lastLine(second.out), "0 installed, 3 skipped, 0 declined, 0 failed")
            << second.out;
        for (const char* game : {"/roms/one.nds", "/roms/two.nds", "/roms/coded.nds"})
            EXPECT_NE(second.out.find(std::string("Skipped ") + game + ": "), std::string::npos)
                << second.out;
        EXPECT_NE(second.out.find("already starts it (--again installs it anyway)"),
                  std::string::npos);
        EXPECT_TRUE(contents(card.card) == before);

        // A new game beside them is installed; one named twice once.
        std::vector<std::string> more = batch;
        more.push_back("/roms/new.nds");
        more.push_back("/roms/new.nds");
        const CliRun third = runCli(more);
        EXPECT_EQ(lastLine(third.out), "1 installed, 4 skipped, 0 declined, 0 failed") << third.out;
        EXPECT_EQ(third.status, CLI_OK);

        // --again runs the flow as the console would: a fresh title for the
        // placeholder code, the question for a forwarder already there.
        const CliRun again =
            runCli({"install", device, card.dir(), "--yes", "--again", "/roms/one.nds"});
        EXPECT_EQ(again.status, CLI_OK) << again.out;
        EXPECT_EQ(lastLine(again.out), "1 installed, 0 skipped, 0 declined, 0 failed");
        if (std::string(device) == "--sd")
            EXPECT_EQ(
                std::distance(std::filesystem::directory_iterator(card.dir() + "/title/00030004"),
                              std::filesystem::directory_iterator()),
                5);
        else
            EXPECT_TRUE(
                hasLine(again.out, "Forwarder /forwarders/one.nds already exists. Replace it?"));
    }
}

TEST(CliInstall, TemplateOfOnesOwn) {
    struct Case {
        const char* device;
        Bytes templateImage;
        std::string forwarder;  // where the installation puts it
    };
    const std::vector<Case> cases = {
        {"--sd", install_fixture::sdcardTemplate(),
         titleDir(tidLowOf("ABCD")) + "/content/00000000.app"},
        {"--fat", install_fixture::flashcardTemplate(), "/forwarders/alpha.nds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        GameFolder folder;  // with the program image on the card, not used
        testing_support::TempCard mine;
        mine.write("/mine.nds", c.templateImage);
        const std::string file = mine.path() + "/mine.nds";
        const CliRun run = runCli(
            {"install", c.device, folder.dir(), "--yes", "--template", file, "/roms/alpha.nds"});
        ASSERT_EQ(run.status, CLI_OK) << run.out << run.err;
        // Built from this template: its size, its fence about the path field.
        const Bytes forwarder = folder.card.read(c.forwarder);
        const bool sd = std::string(c.device) == "--sd";
        const uint32_t field = sd ? SDCARD_PATH_OFFSET : FLASHCARD_PATH_OFFSET;
        const uint32_t length = sd ? SDCARD_PATH_LENGTH : FLASHCARD_PATH_LENGTH;
        EXPECT_EQ(forwarder.size(), c.templateImage.size());
        EXPECT_EQ(std::string(forwarder.begin() + field, forwarder.begin() + field + 16),
                  std::string("/roms/alpha.nds\0", 16));
        EXPECT_EQ(forwarder[field + length], install_fixture::FENCE);
        // The same template tells the forwarder as ours on the next run, and
        // to list.
        const CliRun second = runCli(
            {"install", c.device, folder.dir(), "--yes", "--template", file, "/roms/alpha.nds"});
        EXPECT_EQ(lastLine(second.out), "0 installed, 1 skipped, 0 declined, 0 failed")
            << second.out;
        const Json listed =
            parseJson(runCli({"list", c.device, folder.dir(), "--json", "--template", file}).out);
        const Json& first = listed[sd ? "titles" : "forwarders"][0];
        EXPECT_TRUE(first["ours"].boolean);
        EXPECT_EQ(first["target"].text, "/roms/alpha.nds");
        EXPECT_FALSE(parseJson(runCli({"list", c.device, folder.dir(), "--json"})
                                   .out)[sd ? "titles" : "forwarders"][0]["ours"]
                         .boolean);
        EXPECT_EQ(runCli({"check", c.device, folder.dir(), "--template", file}).status, CLI_OK);
    }

    // A file that is no template changes nothing on the card.
    GameFolder folder;
    testing_support::TempCard mine;
    mine.write("/notes.nds", std::string(140000, 'x'));
    mine.write("/flashcard.nds", install_fixture::flashcardTemplate());
    const auto before = contents(folder.card);
    for (const auto& [device, file] : std::vector<std::pair<std::string, std::string>>{
             {"--sd", "/notes.nds"}, {"--fat", "/notes.nds"}, {"--sd", "/flashcard.nds"}}) {
        SCOPED_TRACE(device + " " + file);
        const CliRun run = runCli({"install", device, folder.dir(), "--yes", "--template",
                                   mine.path() + file, "/roms/alpha.nds"});
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("is no "), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_TRUE(contents(folder.card) == before);
    EXPECT_EQ(runCli({"install", "--sd", folder.dir(), "--yes", "--template", mine.path() + "/a",
                      "--program", programImage(), "/roms/alpha.nds"})
                  .status,
              CLI_USAGE);
    for (const char* command : {"list", "check"}) {
        EXPECT_EQ(runCli({command, "--sd", folder.dir(), "--template", mine.path() + "/notes.nds"})
                      .status,
                  CLI_FAILED);
        EXPECT_EQ(runCli({command, "--sd", folder.dir(), "--template", mine.path() + "/a",
                          "--program", programImage()})
                      .status,
                  CLI_USAGE);
    }
}

TEST(CliInstall, CorpusImages) {
    REQUIRE_CORPUS();
    CardWithProgram sd;
    for (const char* name : {"NDS_Music_Player.nds", "Konotsu-Gunner.nds", "totp-test.dsi",
                             "dsi-language-compiler_rom.nds"})
        sd.card.write(std::string("/roms/") + name,
                      romwriter::readFile(testing_support::corpusPath(name)));
    const CliRun run = runCli({"install", "--sd", sd.dir(), "--yes", "/roms/NDS_Music_Player.nds",
                               "/roms/Konotsu-Gunner.nds", "/roms/totp-test.dsi",
                               "/roms/dsi-language-compiler_rom.nds"});
    // The player's #### code is drawn anew; the DSiWare title is asked about;
    // the two whose header CRC does not hold are refused.
    EXPECT_EQ(lastLine(run.out), "2 installed, 0 skipped, 0 declined, 2 failed") << run.out;
    EXPECT_TRUE(hasLine(run.out, "Fixing Game Code...Done"));
    EXPECT_TRUE(sd.card.exists(titleDir(0x574B4741) + "/content/title.tmd"));
}

// A game without a banner installs with one made from its file name; one
// whose banner lies past its end is refused and leaves nothing; `info` still
// says the first has no banner, and `list` shows the made title.
TEST(CliInstall, GamesWithoutABannerAndBannersOutsideTheFile) {
    for (bool dsi : {true, false}) {
        SCOPED_TRACE(dsi ? "system memory" : "flashcard");
        CardWithProgram sd;
        romwriter::RomSpec none = gameSpec("NONE", "unused");
        none.bannerAtZero = true;
        romwriter::RomSpec cut = gameSpec("CUTS", "Cut");
        cut.bannerOffset = 0x8000;
        cut.truncateTo = 0x8000 + 0x400;
        sd.card.write("/roms/Homebrew Demo.nds", romwriter::buildRom(none));
        sd.card.write("/roms/cut.nds", romwriter::buildRom(cut));
        std::vector<std::string> args = {"install", dsi ? "--sd" : "--fat", sd.dir(), "--yes"};
        if (!dsi) args.push_back("--ds");
        args.insert(args.end(), {"/roms/Homebrew Demo.nds", "/roms/cut.nds"});
        const CliRun run = runCli(args);
        EXPECT_EQ(lastLine(run.out), "1 installed, 0 skipped, 0 declined, 1 failed") << run.out;
        EXPECT_TRUE(hasLine(run.out, "Error: Failed to read target banner.")) << run.out;
        EXPECT_FALSE(sd.card.exists(dsi ? titleDir(tidLowOf("CUTS")) : "/forwarders/cut.nds"));
        const CliRun list = runCli({"list", dsi ? "--sd" : "--fat", sd.dir()});
        EXPECT_NE(list.out.find("Homebrew Demo"), std::string::npos) << list.out;
        const CliRun info = runCli({"info", sd.card.hostPath("/roms/Homebrew Demo.nds")});
        EXPECT_NE(info.out.find("no banner"), std::string::npos) << info.out;
    }
}

TEST(CliInstall, BadUse) {
    GameFolder folder;
    const std::vector<std::vector<std::string>> cases = {
        {"install", "--sd", folder.dir(), "/roms/alpha.nds"},  // no answer, no terminal
        {"install", "--sd", folder.dir(), "--yes", "--no", "/roms/alpha.nds"},
        {"install", "--sd", folder.dir(), "--yes"},
        {"install", "--yes", "/roms/alpha.nds"},
        {"install", "--sd", folder.dir(), "--fat", folder.dir(), "--yes", "/roms/alpha.nds"},
        {"install", "--sd", folder.dir() + "/nowhere", "--yes", "/roms/alpha.nds"},
        {"install", "--sd", folder.dir(), "--ds", "--yes", "/roms/alpha.nds"},
        {"install", "--fat", folder.dir(), "--randomize", "--yes", "/roms/alpha.nds"},
        {"install", "--sd", folder.dir(), "--yes", "--frobnicate", "/roms/alpha.nds"},
        {"install", "--sd"},
        {"frobnicate"},
        {},
    };
    folder.card.makeDirectory("/roms/folder");
    const std::vector<std::string> before = tree(folder.card);
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[args.size() - 2] + " " + args.back() : "-");
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, CLI_USAGE);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(tree(folder.card), before);
    // A game that is not on the card fails on its own; the others go on.
    const CliRun run = runCli({"install", "--sd", folder.dir(), "--yes", "/roms/nothere.nds",
                               "/etc/passwd", folder.dir() + "/roms/folder", "/roms/alpha.nds"});
    EXPECT_EQ(lastLine(run.out), "1 installed, 0 skipped, 0 declined, 3 failed");
    EXPECT_NE(run.err.find("/roms/nothere.nds: not on the card"), std::string::npos);
    for (const char* command : {"info", "make", "install", "list", "check", "remove", "slots"}) {
        const CliRun help = runCli({command, "--help"});
        EXPECT_EQ(help.status, CLI_OK);
        EXPECT_EQ(help.out.rfind(std::string("Usage: brindlewick-cli ") + command, 0), 0u);
    }
}

TEST(CliInstall, AGameThatCannotBeReadIsNotCalledMissing) {
    std::string why;
    const std::string prefix = unprivilegedPrefix(&why);
    if (prefix.empty()) GTEST_SKIP() << why;
    GameFolder folder;
    folder.card.write("/roms/locked.nds", romwriter::buildRom(gameSpec("QRST", "Locked")));
    namespace fs = std::filesystem;
    for (const char* dir : {"", "/roms"}) fs::permissions(folder.dir() + dir, fs::perms::all);
    fs::permissions(folder.dir() + "/roms/locked.nds", fs::perms::none);
    if (std::system((prefix + "test -r " + shellQuoted(folder.dir() + "/roms/alpha.nds")).c_str()))
        GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
    const CliRun run = runCliProgram(
        {"install", "--sd", folder.dir(), "--yes", "/roms/locked.nds", "/roms/missing.nds"},
        prefix);
    fs::permissions(folder.dir() + "/roms/locked.nds", fs::perms::owner_all);
    EXPECT_EQ(run.status, CLI_FAILED);
    EXPECT_EQ(lines(run.err),
              (std::vector<std::string>{
                  "brindlewick-cli install: /roms/locked.nds: on the card, but it cannot be "
                  "read: " +
                      std::string(strerror(EACCES)),
                  "brindlewick-cli install: /roms/missing.nds: not on the card"}))
        << run.err;
    EXPECT_EQ(lastLine(run.out), "0 installed, 0 skipped, 0 declined, 2 failed");
}

TEST(CliInstall, TheFlowsLogNamesCardFilesByTheirPathsOnThePc) {
    GameFolder folder;
    // A folder where the working copy goes: the copy fails and names it.
    folder.card.makeDirectory("/_nds/template.dsi/inside");
    const CliRun run = runCli({"install", "--sd", folder.dir(), "--yes", "/roms/alpha.nds"});
    EXPECT_EQ(run.status, CLI_FAILED);
    EXPECT_NE(run.out.find("Error: Template copy failed: " + folder.dir() + "/_nds/template.dsi: "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("sd:"), std::string::npos) << run.out;
    // The console's own card paths stay as they are.
    EXPECT_TRUE(hasLine(run.out, "Installing /roms/alpha.nds")) << run.out;
}

TEST(CliInstall, ReadOnlyCardSaysWhyAndChangesNothing) {
    GameFolder folder;
    std::string why, undo;
    // An empty prefix means the card cannot be made read-only here, and the test is skipped.
    // Otherwise `undo` may hold a command to run at the end.
    const std::string prefix = readOnlyPrefix(folder.dir(), &why, &undo);
    if (prefix.empty()) GTEST_SKIP() << why;
    // Taken before the runs and compared after them, so that a partial installation shows
    // whichever device it came from.
    const auto before = contents(folder.card);
    for (const char* device : {"--sd", "--fat"}) {
        SCOPED_TRACE(device);
        const CliRun run =
            runCliProgram({"install", device, folder.dir(), "--yes", "/roms/alpha.nds"}, prefix);
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("' cannot be changed: "), std::string::npos) << run.err;
        // Which of the two errors comes up depends on how the card was made read-only: by a
        // read-only file system or by taking away the right to write.
        EXPECT_TRUE(run.err.find(strerror(EROFS)) != std::string::npos ||
                    run.err.find(strerror(EACCES)) != std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("nothing was installed"), std::string::npos) << run.err;
    }
    // Run through the shell and expected to succeed. An empty command means there is nothing to
    // put back.
    if (!undo.empty()) {
        EXPECT_EQ(std::system(undo.c_str()), 0);
    }
    EXPECT_TRUE(contents(folder.card) == before);
}

// ---------------------------------------------------------------------------
// make

namespace {

// The console's own installation of `path`, driven by its buttons as the
// file browser starts it.
Bytes consoleInstall(const CardWithProgram& sd, bool dsi, const std::string& path,
                     const std::string& keys, const std::string& written) {
    testing_support::HostSetup setup;
    setup.dsi = dsi;
    setup.sd = dsi ? &sd.card : nullptr;
    setup.fat = dsi ? nullptr : &sd.card;
    setup.argv0 = std::string(dsi ? "sd:" : "fat:") + "/Brindlewick.dsi";
    EXPECT_TRUE(testing_support::setUpHost(setup));
    EXPECT_EQ(nitroFSInit(setup.argv0.c_str()), 1);
    bool installed = false;
    EXPECT_TRUE(testing_support::runWithKeys(
        keys, [&] { installed = install(consoleFrontend(), path.c_str(), false); }));
    EXPECT_TRUE(installed);
    return sd.card.read(written);
}

}  // namespace

TEST(CliMake, WritesWhatTheConsolesInstallationWrites) {
    romwriter::RomSpec dsiBanner = gameSpec("MNOP", "DSi banner");
    dsiBanner.banner->version = NDS_BANNER_VER_DSi;
    romwriter::RomSpec placeholder = gameSpec("####", "Homebrew");
    struct Case {
        const char* name;
        romwriter::RomSpec spec;
        bool sd;
        // Must match the dialogs this game brings up; the warning for a DSiWare title takes an A
        // of its own.
        const char* keys;
        std::string written;  // what the console wrote that make must equal
    };
    const std::vector<Case> cases = {
        {"plain DS game", gameSpec("ABCD", "Alpha"), true, "wait A B",
         titleDir(tidLowOf("ABCD")) + "/content/00000000.app"},
        {"DSi banner", dsiBanner, true, "wait A B",
         titleDir(tidLowOf("MNOP")) + "/content/00000000.app"},
        {"DSiWare", dsiwareSpec("WXYZ", "DSiWare"), true, "wait A A B",
         titleDir(tidLowOf("WXYZ")) + "/content/00000000.app"},
        // A fresh identity goes into the title's copy; the forwarder as
        // built is the working copy.
        {"placeholder game code", placeholder, true, "wait A B", "/_nds/template.dsi"},
        {"flashcard", gameSpec("ABCD", "Alpha"), false, "wait A B", "/forwarders/game.nds"},
    };
    // And two real images: a DSiWare title with a game code of its own, and
    // homebrew with the placeholder code and an animated icon.
    // Without the corpus they are left out (and the test says so at its end).
    const bool withCorpus = testing_support::corpusMissing().empty();
    // Without the corpus this gives empty bytes, so the table below can still be built; its
    // entries are then not added to the run.
    auto corpus = [&](const char* name) {
        return withCorpus ? romwriter::readFile(testing_support::corpusPath(name)) : Bytes{};
    };
    const std::vector<std::pair<Case, Bytes>> real = {
        {{"Konotsu-Gunner", {}, true, "wait A A B", titleDir(0x574B4741) + "/content/00000000.app"},
         corpus("Konotsu-Gunner.nds")},
        {{"NDS_Music_Player", {}, true, "wait A A B", "/_nds/template.dsi"},
         corpus("NDS_Music_Player.nds")},
        {{"NDS_Music_Player on a flashcard", {}, false, "wait A B", "/forwarders/game.nds"},
         corpus("NDS_Music_Player.nds")},
    };
    // Each case travels with its image, so that built games and corpus files go through the same
    // loop. The `spec` of a corpus entry is empty and not used.
    std::vector<std::pair<Case, Bytes>> all;
    for (const Case& c : cases) all.push_back({c, romwriter::buildRom(c.spec)});
    if (withCorpus) all.insert(all.end(), real.begin(), real.end());
    for (const auto& [c, image] : all) {
        SCOPED_TRACE(c.name);
        // A new card for each image, as all of them are installed under the same path.
        CardWithProgram sd;
        sd.card.write("/roms/game.nds", image);
        const Bytes console = consoleInstall(sd, c.sd, "/roms/game.nds", c.keys, c.written);
        testing_support::TempCard elsewhere;
        // The PC path differs from the card path on purpose. The result can equal the console's
        // only if make builds in the path given with --path and not the one it read the game from.
        elsewhere.write("/downloads/game.nds", image);
        const std::string out = elsewhere.path() + "/forwarder.nds";
        const CliRun run = runCli({"make", elsewhere.path() + "/downloads/game.nds", "--for",
                                   c.sd ? "sd" : "flashcard", "--path", "/roms/game.nds", "-o", out,
                                   "--program", programImage()});
        ASSERT_EQ(run.status, CLI_OK) << run.err;
        // Equal in every byte, not only in the path and banner.
        EXPECT_TRUE(romwriter::readFile(out) == console);
        // Beside the game there may be the forwarder and nothing else, so a working file left
        // behind in the output's folder would fail here.
        EXPECT_EQ(tree(elsewhere), (std::vector<std::string>{"/downloads", "/downloads/game.nds",
                                                             "/forwarder.nds"}));
    }
    REQUIRE_CORPUS();  // the real images above were left out
}

TEST(CliMake, TemplateFileAndRefusals) {
    testing_support::TempCard dir;
    dir.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    romwriter::RomSpec damaged = gameSpec("ABCD", "Alpha");
    damaged.wrongHeaderCrc = true;
    dir.write("/damaged.nds", romwriter::buildRom(damaged));
    const std::string game = dir.path() + "/game.nds", out = dir.path() + "/out.nds";

    // The program image beside the program; the built-in template given as a
    // file builds the same forwarder.
    const CliRun fromProgram =
        runCliProgram({"make", game, "--for", "sd", "--path", "/g.nds", "-o", out});
    ASSERT_EQ(fromProgram.status, CLI_OK) << fromProgram.err;
    EXPECT_EQ(fromProgram.out, "Wrote " + out + ": the system-memory forwarder of " + game +
                                   ", which starts /g.nds.\n");
    const Bytes built = romwriter::readFile(out);
    const CliRun fromFile = runCli({"make", game, "--for", "sd", "--path", "/g.nds", "--output",
                                    out, "--template", testing_support::builtImage("sdcard.nds")});
    ASSERT_EQ(fromFile.status, CLI_OK) << fromFile.err;
    EXPECT_TRUE(romwriter::readFile(out) == built);

    const std::string program = programImage();
    const CliRun refused = runCli({"make", dir.path() + "/damaged.nds", "--for", "sd", "--path",
                                   "/g.nds", "-o", dir.path() + "/bad.nds", "--program", program});
    EXPECT_EQ(refused.status, CLI_FAILED);
    EXPECT_TRUE(hasLine(refused.err, "Error: Header CRC check failed. This ROM may be corrupt."));
    // A build is no installation, and touches no card.
    EXPECT_TRUE(hasLine(refused.err, "No forwarder was built.")) << refused.err;
    EXPECT_EQ(refused.err.find("Installation"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("SD"), std::string::npos) << refused.err;
    EXPECT_FALSE(dir.exists("/bad.nds"));
    const CliRun tooLong =
        runCli({"make", game, "--for", "flashcard", "--path", "/" + std::string(260, 'x'), "-o",
                dir.path() + "/bad.nds", "--program", program});
    EXPECT_EQ(tooLong.status, CLI_FAILED);
    EXPECT_FALSE(dir.exists("/bad.nds"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"make", game, "--for", "dsi", "--path", "/g.nds", "-o", out},
             {"make", game, "--for", "sd", "--path", "g.nds", "-o", out},
             {"make", game, "--for", "sd", "--path", "/g.nds"},
             {"make", "--for", "sd", "--path", "/g.nds", "-o", out},
         })
        EXPECT_EQ(runCli(args).status, CLI_USAGE);
}

TEST(CliMake, RefusesAnOutputThatIsOneOfItsInputs) {
    testing_support::TempCard dir;
    const Bytes game = romwriter::buildRom(gameSpec("ABCD", "Alpha"));
    dir.write("/games/game.nds", game);
    const std::string path = dir.path() + "/games/game.nds";
    const std::string sdcard = dir.path() + "/sdcard.nds";
    // The template and the program image are copied here first, so if the refusal ever breaks, a
    // copy is overwritten and not the built file other tests read.
    dir.write("/sdcard.nds", romwriter::readFile(testing_support::builtImage("sdcard.nds")));
    const std::string program = dir.path() + "/Brindlewick.dsi";
    dir.write("/Brindlewick.dsi", romwriter::readFile(programImage()));
    std::filesystem::create_symlink(path, dir.path() + "/link.nds");
    // A hard link is another name for the same file with nothing to resolve. Comparing paths
    // cannot find it; only the identity of the file can.
    std::filesystem::create_hard_link(path, dir.path() + "/hard.nds");
    struct Case {
        const char* name;
        std::string output;
        // The option that names the template's source. It varies because the template and the
        // program image are inputs too and need the same protection as the game.
        std::vector<std::string> source;
    };
    const std::vector<Case> cases = {
        {"the game", path, {"--program", program}},
        {"the game by another path",
         dir.path() + "/games/../games/./game.nds",
         {"--program", program}},
        {"a link to the game", dir.path() + "/link.nds", {"--program", program}},
        {"a second name of the game", dir.path() + "/hard.nds", {"--program", program}},
        {"the template", sdcard, {"--template", sdcard}},
        {"the program image", program, {"--program", program}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"make",   path,     "--for", "sd",
                                         "--path", "/g.nds", "-o",    c.output};
        args.insert(args.end(), c.source.begin(), c.source.end());
        const CliRun run = runCli(args);
        // A failure, not bad use: each option is fine by itself, and only the files show that
        // output and input are one.
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("itself"), std::string::npos) << run.err;
        // Checked after every case, since each of them could have emptied the game by opening it
        // for writing.
        EXPECT_TRUE(romwriter::readFile(path) == game);
    }
    EXPECT_TRUE(romwriter::readFile(sdcard) ==
                romwriter::readFile(testing_support::builtImage("sdcard.nds")));
    EXPECT_TRUE(romwriter::readFile(program) == romwriter::readFile(programImage()));
    // Another file in the same folder is fine.
    EXPECT_EQ(runCli({"make", path, "--for", "sd", "--path", "/g.nds", "-o",
                      dir.path() + "/games/forwarder.nds", "--program", program})
                  .status,
              CLI_OK);
}

TEST(CliMake, FailuresSayTheirCause) {
    testing_support::TempCard dir;
    dir.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    const std::string game = dir.path() + "/game.nds";
    struct Case {
        const char* name;
        std::string output;
        const char* tmpdir;  // null: as it is
        std::string said;
    };
    // /dev/full opens normally and then fails each write with ENOSPC, so an error that comes only
    // at writing has to be reported too.
    const std::vector<Case> cases = {
        {"a full device", "/dev/full", nullptr,
         "cannot write '/dev/full': " + std::string(strerror(ENOSPC))},
        {"no such folder", dir.path() + "/nowhere/out.nds", nullptr,
         "cannot write '" + dir.path() + "/nowhere/out.nds': " + strerror(ENOENT)},
        {"no scratch directory", dir.path() + "/out.nds", "/nonexistent-brindlewick",
         "cannot make a scratch directory in '/nonexistent-brindlewick' (TMPDIR): " +
             std::string(strerror(ENOENT))},
    };
    const char* tmpdir = getenv("TMPDIR");
    // A copy, because setenv may invalidate the text getenv returned. After this the pointer
    // serves only to tell whether the variable was set.
    const std::string saved = tmpdir ? tmpdir : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
        const CliRun run = runCli({"make", game, "--for", "sd", "--path", "/g.nds", "-o", c.output,
                                   "--program", programImage()});
        // Put back before the expectations, so the next case starts from the original value; a
        // variable that was not set is removed again, not left empty.
        if (tmpdir)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(run.status, CLI_FAILED);
        // The whole error output, so nothing may be printed before or after the cause.
        EXPECT_EQ(run.err, "brindlewick-cli make: " + c.said + "\n");
    }
}

TEST(CliMake, RefusesATemplateThatIsNone) {
    testing_support::TempCard dir;
    dir.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    const std::string game = dir.path() + "/game.nds";
    Bytes noise(150000);
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed start. The noise is the same in every run, so
    // the expected complaint cannot change by chance.
    for (uint8_t& byte : noise) byte = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    dir.write("/noise.nds", noise);
    dir.write("/notes.nds", std::string(130000, 'x'));
    dir.write("/empty.nds", std::string());
    const Bytes sdcard = romwriter::readFile(testing_support::builtImage("sdcard.nds"));
    const Bytes flashcard = romwriter::readFile(testing_support::builtImage("flashcard.nds"));
    // Ends 100 bytes into the path field: the header is whole and its CRC holds, but the path has
    // no room.
    dir.write("/short.nds", Bytes(sdcard.begin(), sdcard.begin() + SDCARD_PATH_OFFSET + 100));
    Bytes farBanner = sdcard;  // its banner offset past the end, the CRC made to hold
    // The offset is now the size of the file, so the banner would begin exactly where the file
    // ends.
    romwriter::write32(farBanner, 0x068, (uint32_t)sdcard.size());
    // The CRC at 0x15E covers the bytes before it, the banner offset included. It must be worked
    // out after that change, or the header would be refused before the banner is looked at.
    romwriter::write16(farBanner, 0x15E, install_fixture::crc16(farBanner.data(), 0x15E));
    dir.write("/farbanner.nds", farBanner);
    romwriter::RomSpec dsGame = gameSpec("EFGH", "A game");
    // Larger than the path field's offset of 0x1DD74, so the game is not refused as too short and
    // the check of its title kind is reached.
    dsGame.minimumSize = 0x20000;
    dir.write("/dsgame.nds", romwriter::buildRom(dsGame));
    dir.write("/flashcard.nds", flashcard);
    dir.makeDirectory("/folder.nds");
    // Opening a pipe for reading waits until someone writes to it. The kind of file has to be
    // checked first, or this case would never return.
    ASSERT_EQ(mkfifo((dir.path() + "/fifo.nds").c_str(), 0600), 0);
    struct Case {
        const char* file;
        const char* kind;
        const char* why;  // part of the complaint
    };
    // The first check that fails decides the complaint, so each file is made to pass the checks
    // before the one it is meant for.
    const std::vector<Case> cases = {
        {"/noise.nds", "sd", "header CRC does not hold"},
        {"/noise.nds", "flashcard", "header CRC does not hold"},
        {"/notes.nds", "sd", "header CRC does not hold"},
        {"/empty.nds", "sd", "0 bytes, too short"},
        {"/short.nds", "sd", "path field at 0x1DD74"},
        {"/farbanner.nds", "sd", "leaves no room for the 9216-byte banner"},
        {"/dsgame.nds", "sd", "title kind 00000000"},
        {"/flashcard.nds", "sd", "too short"},  // the other kind's template
        {"/folder.nds", "sd", "a directory"},
        {"/fifo.nds", "flashcard", "not a file"},
        {"/missing.nds", "sd", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.kind);
        const CliRun run = runCli({"make", game, "--for", c.kind, "--path", "/g.nds", "-o",
                                   dir.path() + "/out.nds", "--template", dir.path() + c.file});
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
        // Also shows that no earlier case has left an output behind, as they all name the same
        // one.
        EXPECT_FALSE(dir.exists("/out.nds"));
    }
    // Both built-in templates pass, each for its own kind.
    for (const char* kind : {"sd", "flashcard"}) {
        // The kind is called "sd" on the command line but its template is sdcard.nds; for the
        // flashcard both names agree. The std::string makes this a comparison of text and not of
        // pointers.
        const std::string file = std::string(kind == std::string("sd") ? "sdcard" : kind) + ".nds";
        EXPECT_EQ(runCli({"make", game, "--for", kind, "--path", "/g.nds", "-o",
                          dir.path() + "/out.nds", "--template", testing_support::builtImage(file)})
                      .status,
                  CLI_OK);
    }
}

// ---------------------------------------------------------------------------
// remove

TEST(CliRemove, RefusesWhatIsNoTitleOrForwarderOfTheCard) {
    GameFolder folder;
    // CLI_FAILED because of the damaged game; the titles the cases need are installed all the
    // same.
    ASSERT_EQ(folder.install("--yes").status, CLI_FAILED);
    ASSERT_EQ(runCli({"install", "--fat", folder.dir(), "--yes", "/roms/alpha.nds"}).status,
              CLI_OK);
    folder.card.makeDirectory("/forwarders/folder.nds");
    // A title that exists but lies in another category, so its refusal cannot be put down to a
    // missing directory.
    folder.card.makeDirectory("/title/00030017/41424344/content");
    // A link that stands for a title or a forwarder leads elsewhere on the card.
    std::filesystem::create_directory_symlink(folder.card.path() + "/roms",
                                              folder.card.path() + "/title/00030004/12345678");
    std::filesystem::create_symlink(folder.card.path() + "/roms/bravo.nds",
                                    folder.card.path() + "/forwarders/link.nds");
    // Taken with the links and folders in place, so the comparison also shows that none of them
    // was removed or followed.
    const std::vector<std::string> before = tree(folder.card);
    struct Case {
        const char* device;
        std::string id;
        int status;
    };
    // An ID that is malformed, or names a place outside what remove may touch, is bad use. A
    // well-formed one that is missing, or turns out to be a directory or a link, is a failure.
    const std::vector<Case> cases = {
        {"--sd", "../../roms", CLI_USAGE},
        {"--sd", "/title/00030004/../../roms", CLI_USAGE},
        {"--sd", "00030004/41424344/content", CLI_USAGE},
        {"--sd", "00030004/4142434", CLI_USAGE},
        {"--sd", "00030004/4142434g", CLI_USAGE},
        {"--sd", "00030017/41424344", CLI_USAGE},  // not a home-menu category
        {"--sd", "/roms/alpha.nds", CLI_USAGE},
        {"--sd", "/", CLI_USAGE},
        {"--sd", "00030004/99999999", CLI_FAILED},  // well formed, not there
        {"--fat", "../roms/alpha.nds", CLI_USAGE},
        {"--fat", "..", CLI_USAGE},
        {"--fat", ".", CLI_USAGE},
        {"--fat", "/title/00030004/41424344", CLI_USAGE},
        {"--fat", "", CLI_USAGE},
        {"--fat", "folder.nds", CLI_FAILED},  // a directory is no forwarder
        {"--fat", "bravo.nds", CLI_FAILED},
        {"--sd", "00030004/12345678", CLI_FAILED},
        {"--fat", "link.nds", CLI_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.id);
        // With --yes, so that no refusal can come from an unanswered question.
        const CliRun run = runCli({"remove", c.device, folder.dir(), c.id, "--yes"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    }
    EXPECT_EQ(tree(folder.card), before);
    // Without --yes it asks, and only on a terminal.
    EXPECT_EQ(runCli({"remove", "--sd", folder.dir(), "00030004/41424344"}).status, CLI_USAGE);
    // A No to the question ends as a failure, as nothing was removed.
    EXPECT_EQ(runCli({"remove", "--sd", folder.dir(), "00030004/41424344"}, "n\n", true).status,
              CLI_FAILED);
    EXPECT_EQ(tree(folder.card), before);
}

TEST(CliRemove, OnAReadOnlyCardSaysWhyAndRemovesNothing) {
    GameFolder folder;
    ASSERT_EQ(folder.install("--yes").status, CLI_FAILED);
    ASSERT_EQ(runCli({"install", "--fat", folder.dir(), "--yes", "/roms/alpha.nds"}).status,
              CLI_OK);
    std::string why, undo;
    const std::string prefix = readOnlyPrefix(folder.dir(), &why, &undo);
    if (prefix.empty()) GTEST_SKIP() << why;
    const auto before = contents(folder.card);
    // A title is a tree of several entries and a forwarder a single file; the refusal has to read
    // the same for both.
    for (const auto& [device, name] : std::vector<std::pair<std::string, std::string>>{
             {"--sd", "00030004/41424344"}, {"--fat", "alpha.nds"}}) {
        SCOPED_TRACE(device);
        const CliRun run = runCliProgram({"remove", device, folder.dir(), name, "--yes"}, prefix);
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("' cannot be changed: "), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.find(strerror(EROFS)) != std::string::npos ||
                    run.err.find(strerror(EACCES)) != std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("nothing was removed"), std::string::npos) << run.err;
        // No entry may be reported as failed: the card is found to be unwritable before the first
        // removal is tried.
        EXPECT_EQ(run.out.find("Fail"), std::string::npos) << run.out;
    }
    if (!undo.empty()) {
        EXPECT_EQ(std::system(undo.c_str()), 0);
    }
    EXPECT_TRUE(contents(folder.card) == before);
}

TEST(CliRemove, ReportsEveryEntryAsTheConsoleDoes) {
    GameFolder folder;
    ASSERT_EQ(folder.install("--yes").status, CLI_FAILED);
    ASSERT_EQ(runCli({"install", "--fat", folder.dir(), "--yes", "/roms/alpha.nds"}).status,
              CLI_OK);
    const std::string title = titleDir(tidLowOf("ABCD"));
    const CliRun run =
        runCli({"remove", "--sd", folder.dir(), "/title/00030004/41424344", "--yes"});
    EXPECT_EQ(run.status, CLI_OK) << run.err;
    // A directory can be removed only when it is empty, so the files come first, then content,
    // then the title. The order of the lines is part of what is expected.
    EXPECT_EQ(lines(run.out),
              (std::vector<std::string>{title + "/content/00000000.app...Done",
                                        title + "/content/title.tmd...Done",
                                        title + "/content...Done", title + "...Done"}));
    EXPECT_FALSE(folder.card.exists(title));
    // The neighbouring title must survive.
    EXPECT_TRUE(folder.card.exists(titleDir(tidLowOf("EFGH"))));

    // Another spelling of an ID, with a hyphen. The run above used the full card path and the
    // read-only test a slash alone. 45464748 is the game code "EFGH".
    const CliRun asked = runCli({"remove", "--sd", folder.dir(), "00030004-45464748"}, "y\n", true);
    EXPECT_EQ(asked.status, CLI_OK);
    // The question shows the full path and the title from the banner, so the person asked can see
    // what is about to go.
    EXPECT_EQ(asked.out.rfind("Remove /title/00030004/45464748 (Bravo)? [y/N] ", 0), 0u);
    EXPECT_FALSE(folder.card.exists(titleDir(tidLowOf("EFGH"))));

    const CliRun forwarder = runCli({"remove", "--fat", folder.dir(), "alpha.nds", "--yes"});
    EXPECT_EQ(forwarder.status, CLI_OK);
    EXPECT_EQ(lines(forwarder.out), (std::vector<std::string>{"/forwarders/alpha.nds...Done"}));
    EXPECT_FALSE(folder.card.exists("/forwarders/alpha.nds"));
    // Removing the forwarder must leave the game it starts where it is.
    EXPECT_TRUE(folder.card.exists("/roms/alpha.nds"));
}

// On a card whose filesystem folds case (FAT), /roms/short.nds and
// /ROMS/SHORT.NDS are one file: a forwarder for one already starts the
// other, and two forwarders for them both start it. On a card that keeps
// case they are two games. (The two names stand for one file here as a hard
// link; the card's filesystem is told folding or not.)
TEST(CliInstall, OnACardThatFoldsCaseOneFileIsOneGame) {
    for (const char* device : {"--sd", "--fat"})
        for (bool folds : {true, false}) {
            SCOPED_TRACE(std::string(device) + (folds ? ", folding case" : ", keeping case"));
            cliSetCaseFoldingProbe(folds ? [](const std::string&) { return true; }
                                         : [](const std::string&) { return false; });
            CardWithProgram card;
            // Homebrew with the placeholder code gets a fresh title ID each time.
            card.card.write("/roms/short.nds", romwriter::buildRom(gameSpec("####", "Short")));
            std::filesystem::create_directories(card.dir() + "/ROMS");
            ASSERT_EQ(link((card.dir() + "/roms/short.nds").c_str(),
                           (card.dir() + "/ROMS/SHORT.NDS").c_str()),
                      0);
            ASSERT_EQ(runCli({"install", device, card.dir(), "--yes", "/roms/short.nds"}).status,
                      CLI_OK);
            const CliRun other =
                runCli({"install", device, card.dir(), "--yes", "/ROMS/SHORT.NDS"});
            EXPECT_EQ(other.status, CLI_OK) << other.out << other.err;
            EXPECT_EQ(lastLine(other.out), folds ? "0 installed, 1 skipped, 0 declined, 0 failed"
                                                 : "1 installed, 0 skipped, 0 declined, 0 failed")
                << other.out;
            if (folds) {
                EXPECT_NE(other.out.find("Skipped /ROMS/SHORT.NDS: "), std::string::npos)
                    << other.out;
                ASSERT_EQ(
                    runCli({"install", device, card.dir(), "--yes", "--again", "/ROMS/SHORT.NDS"})
                        .status,
                    CLI_OK);
            }
            // Two forwarders now, for the one file or for two.
            const CliRun check = runCli({"check", device, card.dir()});
            EXPECT_EQ(check.out.find(": both start /") != std::string::npos, folds) << check.out;
            EXPECT_EQ(check.status, folds ? CLI_FAILED : CLI_OK) << check.out;
        }
    cliSetCaseFoldingProbe(nullptr);
    // Told by the card itself: the suite's own folders keep case.
    CardWithProgram card;
    card.card.write("/roms/short.nds", "x");
    EXPECT_FALSE(cliCardFoldsCase(CliCard{true, card.dir()}));
}

// Every state a run killed mid-copy can leave, repaired by both ways the
// command line has: installing the game again builds the title anew under
// its own title ID, in its slot, as it was ("Repaired ..."); check --repair
// does the same for a title of ours, and removes one that starts nothing.
TEST(CliInstall, EveryBrokenTitleRepairs) {
    struct State {
        const char* what;
        const char* device;
        std::function<void(const std::string& title)> kill;  // the title's host path
        bool startsNothing;
    };
    auto cut = [](const std::string& path, size_t size) {
        std::filesystem::resize_file(path, size);
    };
    const std::vector<State> states = {
        {"a 0-byte app without metadata", "--sd",
         [&](const std::string& t) {
             std::filesystem::remove(t + "/content/title.tmd");
             cut(t + "/content/00000000.app", 0);
         },
         true},
        {"an app without metadata", "--sd",
         [](const std::string& t) { std::filesystem::remove(t + "/content/title.tmd"); }, false},
        {"a 0-byte metadata", "--sd",
         [&](const std::string& t) { cut(t + "/content/title.tmd", 0); }, false},
        {"a short metadata", "--sd",
         [&](const std::string& t) { cut(t + "/content/title.tmd", 300); }, false},
        {"metadata without an app", "--sd",
         [](const std::string& t) { std::filesystem::remove(t + "/content/00000000.app"); }, true},
        {"a 0-byte forwarder", "--fat", [&](const std::string& t) { cut(t, 0); }, true},
        {"a forwarder cut short", "--fat", [&](const std::string& t) { cut(t, 1000); }, true},
    };
    for (const State& state : states)
        for (bool byCheck : {false, true}) {
            SCOPED_TRACE(std::string(state.what) +
                         (byCheck ? ", check --repair" : ", install again"));
            const bool sd = std::string(state.device) == "--sd";
            CardWithProgram card;
            // Homebrew with the placeholder code: its title ID is drawn.
            card.card.write("/roms/game.nds", romwriter::buildRom(gameSpec("####", "Game")));
            ASSERT_EQ(
                runCli({"install", state.device, card.dir(), "--yes", "/roms/game.nds"}).status,
                CLI_OK);
            std::string title;
            if (sd) {
                for (const auto& entry :
                     std::filesystem::directory_iterator(card.dir() + "/title/00030004"))
                    title = "/title/00030004/" + entry.path().filename().string();
            } else {
                title = "/forwarders/game.nds";
            }
            ASSERT_FALSE(title.empty());
            const auto whole = contents(card.card);
            state.kill(card.dir() + title);
            ASSERT_EQ(runCli({"check", state.device, card.dir()}).status, CLI_FAILED);

            const CliRun run =
                byCheck ? runCli({"check", state.device, card.dir(), "--repair", "--yes"})
                        : runCli({"install", state.device, card.dir(), "--yes", "/roms/game.nds"});
            EXPECT_EQ(run.status, CLI_OK) << run.out << run.err;
            const std::string id = sd ? title.substr(7) : title;
            const bool removes = byCheck && state.startsNothing;
            if (removes) {
                EXPECT_TRUE(hasLine(run.out, "Removed " + title)) << run.out;
                EXPECT_FALSE(std::filesystem::exists(card.dir() + title));
            } else {
                if (sd) {
                    EXPECT_TRUE(hasLine(run.out, "Repaired " + id)) << run.out;
                }
                EXPECT_EQ(run.out.find("already starts it"), std::string::npos) << run.out;
                // The title as the first installation left it, byte for byte.
                EXPECT_TRUE(contents(card.card) == whole) << run.out;
            }
            const CliRun check = runCli({"check", state.device, card.dir()});
            EXPECT_EQ(check.status, CLI_OK) << check.out;
            // And nothing is left to repair.
            const CliRun again =
                runCli({"install", state.device, card.dir(), "--yes", "/roms/game.nds"});
            EXPECT_EQ(lastLine(again.out), removes ? "1 installed, 0 skipped, 0 declined, 0 failed"
                                                   : "0 installed, 1 skipped, 0 declined, 0 failed")
                << again.out;
        }
}
