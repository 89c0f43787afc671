// brindlewick-cli list, check and slots on cards with forwarders installed by
// the command line itself, with foreign titles, and with one problem planted
// at a time.
#include <filesystem>
#include <regex>

#include "install.h"
#include "main.h"
#include "maketmd.h"
#include "storage.h"
#include "test_cli_fixture.h"

using namespace cli_fixture;

namespace {

// Runs the command line against temporary cards and compares its status, text and JSON with what
// was put on the card. InstalledCard builds the common starting point by running install for both
// targets, so these tests also rest on install working. The check tests then damage a fresh card
// per case and pass the JSON through problemsOf to expectProblems, which compares in order. The
// slots test takes its expected rows from the console's own screen, drawn by testMenu on the same
// card.
const std::string ALPHA = titleDir(tidLowOf("ABCD"));
const std::string BRAVO = titleDir(tidLowOf("EFGH"));

// Two games installed, both into system memory and onto the flashcard side.
struct InstalledCard : CardWithProgram {
    // The games must be on the card before install is given their paths. The --sd run yields
    // titles under /title and the --fat run yields files under /forwarders, so one card serves
    // both kinds of test. EXPECT is used because gtest's fatal assertions return from the
    // function, which a constructor does not allow; a failed install is reported and the test goes
    // on.
    InstalledCard() {
        card.write("/roms/alpha.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
        card.write("/roms/bravo.nds", romwriter::buildRom(gameSpec("EFGH", "Bravo")));
        EXPECT_EQ(runCli({"install", "--sd", dir(), "--yes", "/roms/alpha.nds", "/roms/bravo.nds"})
                      .status,
                  CLI_OK);
        EXPECT_EQ(runCli({"install", "--fat", dir(), "--yes", "/roms/alpha.nds", "/roms/bravo.nds"})
                      .status,
                  CLI_OK);
    }
    std::string host(const std::string& cardPath) const { return card.path() + cardPath; }
    // XOR with a nonzero value is sure to change the byte and leaves the file's length alone, so
    // size checks still hold. An offset past the end makes at() throw instead of writing outside
    // the buffer.
    void flip(const std::string& cardPath, size_t offset) const {
        Bytes b = card.read(cardPath);
        b.at(offset) ^= 0x5A;
        card.write(cardPath, b);
    }
    // title.tmd made anew for the title's content, so that only the planted
    // fault shows.
    void refreshMetadata(const std::string& title) const {
        // The host stays in DSi mode after this call. Call the method after the image has been
        // changed, since the metadata is computed from the file as it is on the card at that
        // moment.
        hostSetDSiMode(true);
        u8 tmd[TMD_SIZE] = {};
        FILE* app = fopen(host(title + "/content/00000000.app").c_str(), "rb");
        // A fatal failure leaves this method but not its caller, so the test goes on with the old
        // title.tmd.
        ASSERT_TRUE(app);
        tmd_create(tmd, app);
        fclose(app);
        card.write(title + "/content/title.tmd", Bytes(tmd, tmd + TMD_SIZE));
    }
    uint32_t bannerOffset(const std::string& image) const {
        // The header word at 0x068 holds the banner's position in the image, so a test can reach
        // the banner without assuming a fixed layout.
        return romwriter::read32(card.read(image), 0x068);
    }
};

// One entry of check's report. The same type serves for expected and reported entries; in an
// expected one, problem may be cut short because it is compared as a prefix.
struct Problem {
    std::string where;
    std::string problem;  // its beginning
};

// Keeps the order of the report, on which expectProblems relies when it compares entry by entry.
std::vector<Problem> problemsOf(const Json& doc) {
    std::vector<Problem> out;
    for (const Json& p : doc["problems"].items) out.push_back({p["where"].text, p["problem"].text});
    return out;
}

void expectProblems(const std::vector<Problem>& got, const std::vector<Problem>& want,
                    const std::string& output) {
    // The counts must agree before the loop, which indexes both lists with the same i. An extra
    // problem therefore fails the case just as a missing one does, and the raw output is shown to
    // tell which.
    ASSERT_EQ(got.size(), want.size()) << output;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].where, want[i].where);
        // rfind with position 0 can match at the start alone, so this is a prefix test; the
        // message may go on after the expected words.
        EXPECT_EQ(got[i].problem.rfind(want[i].problem, 0), 0u) << got[i].problem;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// list

TEST(CliList, TitlesOursAndOthers) {
    REQUIRE_CORPUS();
    InstalledCard sd;
    // A title that another tool installed: a real DSiWare image.
    const std::string foreign = titleDir(0x574B4741);
    sd.card.write(foreign + "/content/00000000.app",
                  romwriter::readFile(testing_support::corpusPath("Konotsu-Gunner.nds")));
    const CliRun text = runCli({"list", "--sd", sd.dir()});
    EXPECT_EQ(text.status, CLI_OK) << text.err;
    // Three titles with two rows apiece: one with ID, code, size and name, and one that gives the
    // target or says the title is foreign.
    EXPECT_EQ(lines(text.out).size(), 6u) << text.out;
    // The size is matched loosely here because it follows from the forwarder's image; the JSON
    // check below compares it with the exact byte count.
    EXPECT_TRUE(
        std::regex_search(text.out, std::regex("00030004/41424344  ABCD  +[0-9.]+KB  Alpha\n"
                                               "    starts /roms/alpha.nds\n")))
        << text.out;
    EXPECT_TRUE(
        std::regex_search(text.out, std::regex("00030004/574b4741  WKGA  +2.41MB  Konotsu Gunner\n"
                                               "    not made by Brindlewick\n")))
        << text.out;

    const Json doc = parseJson(runCli({"list", "--sd", sd.dir(), "--json"}).out);
    ASSERT_EQ(doc["titles"].size(), 3u);
    const Json& alpha = doc["titles"][0];
    EXPECT_EQ(alpha["titleId"].text, "0003000441424344");
    EXPECT_EQ(alpha["gameCode"].text, "ABCD");
    EXPECT_EQ(alpha["title"].text, "Alpha");
    // The size is that of the image alone; title.tmd beside it is not counted.
    EXPECT_EQ(alpha["size"].number,
              (long long)sd.card.read(ALPHA + "/content/00000000.app").size());
    EXPECT_TRUE(alpha["ours"].boolean);
    EXPECT_EQ(alpha["target"].text, "/roms/alpha.nds");
    EXPECT_FALSE(doc["titles"][2]["ours"].boolean);
    // The key is absent for a foreign title, not present with an empty text.
    EXPECT_FALSE(doc["titles"][2].has("target"));
}

TEST(CliList, FlashcardForwarders) {
    InstalledCard fat;
    // A file that is no image is still listed, as the third entry with ours false. The entries are
    // expected in name order: alpha, bravo, notes.
    fat.card.write("/forwarders/notes.txt", std::string("not a forwarder"));
    const Json doc = parseJson(runCli({"list", "--fat", fat.dir(), "--json"}).out);
    ASSERT_EQ(doc["forwarders"].size(), 3u);
    EXPECT_EQ(doc["forwarders"][0]["path"].text, "/forwarders/alpha.nds");
    EXPECT_EQ(doc["forwarders"][0]["title"].text, "Alpha");
    EXPECT_EQ(doc["forwarders"][0]["target"].text, "/roms/alpha.nds");
    EXPECT_EQ(doc["forwarders"][1]["target"].text, "/roms/bravo.nds");
    EXPECT_FALSE(doc["forwarders"][2]["ours"].boolean);
}

TEST(CliList, JsonIsValidUtf8WhateverTheNames) {
    CardWithProgram fat;
    const std::string name = "caf\xc3\xa9-\xe9t\xe9-\xff.nds";  // UTF-8, Latin-1, a stray byte
    const std::string FFFD = "\xEF\xBF\xBD";
    // The valid pair c3 a9 stays as it is, while the two e9 bytes and the ff are each replaced by
    // one U+FFFD. A byte-wise replacement of all non-ASCII would spoil the valid letter too.
    const std::string shown = "caf\xc3\xa9-" + FFFD + "t" + FFFD + "-" + FFFD + ".nds";
    fat.card.write("/roms/" + name, romwriter::buildRom(gameSpec("ABCD", "Names")));
    ASSERT_EQ(runCli({"install", "--fat", fat.dir(), "--yes", "/roms/" + name}).status, CLI_OK);
    const CliRun run = runCli({"list", "--fat", fat.dir(), "--json"});
    // Checked on the raw output, before the parser has had a chance to alter or reject the bytes.
    EXPECT_TRUE(validUtf8(run.out)) << run.out;
    const Json doc = parseJson(run.out);
    ASSERT_EQ(doc["forwarders"].size(), 1u);
    EXPECT_EQ(doc["forwarders"][0]["name"].text, shown);
    EXPECT_EQ(doc["forwarders"][0]["path"].text, "/forwarders/" + shown);
    EXPECT_EQ(doc["forwarders"][0]["target"].text, "/roms/" + shown);
}

TEST(CliList, WithoutAProgramImageTitlesAreStillListed) {
    InstalledCard sd;
    // With the program image gone, list has nothing to compare the titles with. It must warn on
    // stderr and still succeed, so that stdout holds just the listing.
    std::filesystem::remove(sd.host("/Brindlewick.dsi"));
    const CliRun run = runCli({"list", "--sd", sd.dir()});
    EXPECT_EQ(run.status, CLI_OK);
    EXPECT_NE(run.err.find("forwarders cannot be told from other titles"), std::string::npos);
    // One row per title, since the second row, which tells a forwarder from a foreign title,
    // cannot be given. Naming an image with --program brings it back: two titles, four rows.
    EXPECT_EQ(lines(run.out).size(), 2u) << run.out;
    EXPECT_EQ(runCli({"list", "--sd", sd.dir(), "--program", programImage()}).out,
              runCli({"list", "--sd", sd.dir(), "--program", programImage()}).out);
    EXPECT_EQ(lines(runCli({"list", "--sd", sd.dir(), "--program", programImage()}).out).size(),
              4u);
}

TEST(CliMessages, NameTheUsersOwnPathsNeverTheDevices) {
    // A plain TempCard rather than CardWithProgram, because the card must hold no real program
    // image that could be used in place of the planted game.
    testing_support::TempCard card;
    const Bytes game = romwriter::buildRom(gameSpec("ABCD", "Alpha"));
    card.write("/roms/alpha.nds", game);
    testing_support::TempCard elsewhere;
    elsewhere.write("/fake.nds", game);  // a game, not a program image
    const std::string fake = elsewhere.path() + "/fake.nds";
    struct Case {
        const char* name;
        const char* onCard;  // the card's own program image, a game here
        std::vector<std::string> args;
        std::string shown;  // the path the complaint names
    };
    // The first three cases let the command find the image on the card, so the complaint must give
    // the card's host directory plus the file name. The others pass --program and must get back
    // the path exactly as given.
    const std::vector<Case> cases = {
        {"list, the card's",
         "/Brindlewick.dsi",
         {"list", "--sd", card.path()},
         card.path() + "/Brindlewick.dsi"},
        {"install, the card's",
         "/Brindlewick.dsi",
         {"install", "--sd", card.path(), "--yes", "/roms/alpha.nds"},
         card.path() + "/Brindlewick.dsi"},
        {"check, the flashcard's",
         "/Brindlewick.nds",
         {"check", "--fat", card.path()},
         card.path() + "/Brindlewick.nds"},
        {"list --program", nullptr, {"list", "--sd", card.path(), "--program", fake}, fake},
        {"install --program",
         nullptr,
         {"install", "--fat", card.path(), "--yes", "--program", fake, "/roms/alpha.nds"},
         fake},
        {"make --program",
         nullptr,
         {"make", fake, "--for", "sd", "--path", "/g.nds", "-o", elsewhere.path() + "/out.nds",
          "--program", fake},
         fake},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the card, so an image planted by an earlier case has to go before the
        // next. remove reports a file that is not there by returning false, so the first pass
        // needs no special case.
        std::filesystem::remove(card.path() + "/Brindlewick.dsi");
        std::filesystem::remove(card.path() + "/Brindlewick.nds");
        if (c.onCard) card.write(c.onCard, game);
        const CliRun run = runCli(c.args);
        EXPECT_NE(run.err.find("'" + c.shown + "' holds no forwarder templates"), std::string::npos)
            << run.err;
        // The program's internal device prefixes mean nothing to someone at a command line, so
        // none may show in the complaint.
        for (const char* device : {"host:", "sd:", "fat:", "nitro:"})
            EXPECT_EQ(run.err.find(device), std::string::npos) << run.err;
    }
}

// ---------------------------------------------------------------------------
// check

TEST(CliCheck, EachProblemPlantedOnce) {
    struct Case {
        const char* name;
        std::function<void(InstalledCard&)> plant;
        std::vector<Problem> problems;
    };
    // The plants that use these two locals capture them by reference and are run inside this test,
    // while both still exist. ALPHA is a namespace constant and needs no capture.
    const std::string app = ALPHA + "/content/00000000.app", tmd = ALPHA + "/content/title.tmd";
    // The lists are exact, so they also fix which follow-on problems are held back. An image of
    // 100 zero bytes no longer fits its title.tmd either, yet just the bad image is expected.
    const std::vector<Case> cases = {
        {"clean", [](InstalledCard&) {}, {}},
        {"directory name",
         [](InstalledCard& c) {
             std::filesystem::rename(c.host(ALPHA), c.host("/title/00030004/forwarder"));
         },
         {{"/title/00030004/forwarder", "the directory's name is not a title ID"}}},
        {"no content",
         [&](InstalledCard& c) { std::filesystem::remove(c.host(app)); },
         {{ALPHA, "content/00000000.app is missing"}}},
        {"content no image",
         [&](InstalledCard& c) { c.card.write(app, Bytes(100, 0)); },
         {{ALPHA, "content/00000000.app is no ROM image"}}},
        {"directory against header",
         [](InstalledCard& c) {
             // 41424345 is a well-formed ID, so the name itself passes. The image and title.tmd
             // both still say 41424344, which gives two problems, the image's first.
             std::filesystem::rename(c.host(ALPHA), c.host("/title/00030004/41424345"));
         },
         {{"/title/00030004/41424345", "its image's header gives the title ID 00030004/41424344"},
          {"/title/00030004/41424345", "content/title.tmd names the title 00030004/41424344"}}},
        {"no metadata",
         [&](InstalledCard& c) { std::filesystem::remove(c.host(tmd)); },
         {{ALPHA, "content/title.tmd is missing"}}},
        {"metadata too long",
         [&](InstalledCard& c) {
             // One byte more is enough to fail; the metadata in front of it is untouched.
             Bytes b = c.card.read(tmd);
             b.push_back(0);
             c.card.write(tmd, b);
         },
         {{ALPHA, "content/title.tmd has more than 520 bytes"}}},
        {"metadata names another title",
         [&](InstalledCard& c) { c.flip(tmd, TMD_TITLE_ID_LOW + 3); },
         {{ALPHA, "content/title.tmd names the title 00030004/4142431e"}}},
        {"metadata size",
         [&](InstalledCard& c) {
             // The longer image has another digest as well, but a wrong size is expected alone,
             // without a second entry for the SHA-1.
             Bytes b = c.card.read(app);
             b.resize(b.size() + 512);
             c.card.write(app, b);
         },
         {{ALPHA, "content/title.tmd gives a size other than its image's"}}},
        {"metadata digest",
         [&](InstalledCard& c) { c.flip(app, SDCARD_PATH_OFFSET + 250); },
         {{ALPHA, "content/title.tmd gives a SHA-1 other than its image's"}}},
        {"header CRC",
         [&](InstalledCard& c) {
             // 0x15E is where the header keeps its own CRC, so the stored value is spoiled and not
             // the data it covers. Without new metadata the changed image would also be reported
             // for its SHA-1.
             c.flip(app, 0x15E);
             c.refreshMetadata(ALPHA);
         },
         {{ALPHA, "the header CRC of its image does not hold"}}},
        {"banner CRCs",
         [&](InstalledCard& c) {
             // The icon begins 0x20 bytes into the banner, in the range that all three CRCs cover,
             // so one changed byte breaks each of them.
             c.flip(app, c.bannerOffset(app) + 0x20);
             c.refreshMetadata(ALPHA);
         },
         {{ALPHA, "banner CRC 0 does not hold"},
          {ALPHA, "banner CRC 1 does not hold"},
          {ALPHA, "banner CRC 2 does not hold"}}},
        {"game moved",
         [](InstalledCard& c) {
             // The game is still on the card, but a forwarder starts a fixed path, so a game moved
             // elsewhere counts as gone.
             std::filesystem::rename(c.host("/roms/alpha.nds"), c.host("/alpha.nds"));
         },
         {{ALPHA, "its game /roms/alpha.nds is not on the card"}}},
        {"two forwarders for one game",
         [](InstalledCard& c) {
             // Installing the same game again with a randomized ID gives a second title beside the
             // first. The empty place in the expected entry marks a name that is filled in by the
             // loop below.
             ASSERT_EQ(runCli({"install", "--sd", c.dir(), "--yes", "--again", "--randomize",
                               "/roms/alpha.nds"})
                           .status,
                       CLI_OK);
         },
         {{"", "both start /roms/alpha.nds"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, so that planted faults do not add up.
        InstalledCard sd;
        c.plant(sd);
        const CliRun run = runCli({"check", "--sd", sd.dir(), "--json"});
        EXPECT_EQ(run.status, c.problems.empty() ? CLI_OK : CLI_FAILED) << run.err;
        std::vector<Problem> got = problemsOf(parseJson(run.out));
        std::vector<Problem> want = c.problems;
        // The randomized title's name is not known beforehand.
        if (!want.empty() && want[0].where.empty() && !got.empty()) {
            // The known title must be named in the pair. The reported text is then taken over as
            // expected, so expectProblems still compares the count and the message. If nothing was
            // reported, got is empty, this is skipped and the count fails there.
            EXPECT_NE(got[0].where.find(ALPHA), std::string::npos);
            want[0].where = got[0].where;
        }
        expectProblems(got, want, run.out);
        const CliRun text = runCli({"check", "--sd", sd.dir()});
        EXPECT_EQ(lines(text.out).front().rfind("Home menu: ", 0), 0u);
        // The closing line has three forms: none, a singular for exactly one, and a plural with
        // the number, such as "3 problems found." for the banner case.
        EXPECT_EQ(lines(text.out).back(),
                  c.problems.empty() ? "No problems found."
                  : c.problems.size() == 1
                      ? "1 problem found."
                      : std::to_string(c.problems.size()) + " problems found.");
    }
}

TEST(CliCheck, CorpusImagesInstalled) {
    REQUIRE_CORPUS();
    CardWithProgram sd;
    const std::vector<std::string> names = {"Konotsu-Gunner.nds", "NDS_Music_Player.nds",
                                            "nesDS.nds", "ToolchainGenericDS-argvtest.srl"};
    std::vector<std::string> args = {"install", "--sd", sd.dir(), "--yes"};
    for (const std::string& name : names) {
        sd.card.write("/roms/" + name, romwriter::readFile(testing_support::corpusPath(name)));
        args.push_back("/roms/" + name);
    }
    // One command installs all four images, and the check must then find four slots in use, so no
    // title may have replaced another.
    ASSERT_EQ(runCli(args).status, CLI_OK);
    const CliRun run = runCli({"check", "--sd", sd.dir()});
    EXPECT_EQ(run.status, CLI_OK) << run.out;
    EXPECT_EQ(lines(run.out),
              (std::vector<std::string>{"Home menu: 4 of 39 slots used.", "No problems found."}));
    const Json doc = parseJson(runCli({"list", "--sd", sd.dir(), "--json"}).out);
    ASSERT_EQ(doc["titles"].size(), names.size());
    std::vector<std::string> targets;
    for (const Json& title : doc["titles"].items) targets.push_back(title["target"].text);
    // Titles are not listed in the order of their games' names, so the targets are sorted before
    // comparing. The sort goes by byte value, which puts nesDS after the names that begin with a
    // capital.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/roms/Konotsu-Gunner.nds", "/roms/NDS_Music_Player.nds",
                           "/roms/ToolchainGenericDS-argvtest.srl", "/roms/nesDS.nds"}));
}

TEST(CliCheck, AFullHomeMenu) {
    InstalledCard sd;
    // Empty directories suffice to take slots. They go under category 00030005, apart from the two
    // installed forwarders, so 39 + 2 = 41 are in use and 41 - 39 = 2 have to be removed.
    for (int i = 0; i < 39; i++) sd.card.makeDirectory(titleDir(0x58000000 + i, 0x00030005));
    const CliRun run = runCli({"check", "--sd", sd.dir()});
    EXPECT_EQ(run.status, CLI_FAILED);
    EXPECT_EQ(lines(run.out)[0], "Home menu: 41 of 39 slots used.");
    EXPECT_EQ(lines(run.out)[1],
              "home menu: 41 titles for 39 slots, so some do not show; remove 2 of them.");
    const Json doc = parseJson(runCli({"check", "--sd", sd.dir(), "--json"}).out);
    // The used count is not capped at the 39 slots.
    EXPECT_EQ(doc["slots"]["used"].number, 41);
    EXPECT_EQ(doc["titles"].number, 41);
}

TEST(CliCheck, FlashcardForwarders) {
    struct Case {
        const char* name;
        std::function<void(InstalledCard&)> plant;
        std::vector<Problem> problems;
    };
    // Places are paths on the card here, not title directories. For two forwarders of one game a
    // single entry names both paths, joined by "and", with alpha before copy.
    const std::vector<Case> cases = {
        {"clean", [](InstalledCard&) {}, {}},
        {"game gone",
         [](InstalledCard& c) { std::filesystem::remove(c.host("/roms/bravo.nds")); },
         {{"/forwarders/bravo.nds", "its game /roms/bravo.nds is not on the card"}}},
        {"copied forwarder",
         [](InstalledCard& c) {
             c.card.write("/forwarders/copy.nds", c.card.read("/forwarders/alpha.nds"));
         },
         {{"/forwarders/alpha.nds and /forwarders/copy.nds", "both start /roms/alpha.nds"}}},
        {"not an image",
         [](InstalledCard& c) { c.card.write("/forwarders/notes.txt", std::string("hello")); },
         {{"/forwarders/notes.txt", "it is no ROM image"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledCard fat;
        c.plant(fat);
        const CliRun run = runCli({"check", "--fat", fat.dir(), "--json"});
        EXPECT_EQ(run.status, c.problems.empty() ? CLI_OK : CLI_FAILED);
        expectProblems(problemsOf(parseJson(run.out)), c.problems, run.out);
    }
}

// ---------------------------------------------------------------------------
// slots

namespace {

// The console's own storage check screen on the card, as trimmed rows up to
// its "Back - [B]".
std::vector<std::string> consoleCheckScreen(const testing_support::TempCard& card, bool dsi) {
    testing_support::HostSetup setup;
    setup.dsi = dsi;
    setup.sd = dsi ? &card : nullptr;
    setup.fat = dsi ? nullptr : &card;
    EXPECT_TRUE(testing_support::setUpHost(setup));
    EXPECT_TRUE(testing_support::runWithKeys("B", [] { testMenu(); }));
    std::vector<std::string> rows;
    for (std::string row : testing_support::screenText(false)) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        // The key hint belongs to the console alone; the command line prints no such row.
        if (row == "Back - [B]") break;
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace

TEST(CliSlots, TheCheckScreensFigures) {
    InstalledCard sd;
    // InstalledCard holds both kinds of forwarder, so the same card can be read as either.
    for (bool dsi : {true, false}) {
        SCOPED_TRACE(dsi ? "SD card" : "flashcard");
        const std::vector<std::string> screen = consoleCheckScreen(sd.card, dsi);
        const CliRun run = runCli({"slots", dsi ? "--sd" : "--fat", sd.dir()});
        EXPECT_EQ(run.status, CLI_OK);
        const std::vector<std::string> shown = lines(run.out);
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(shown.size(), screen.size()) << run.out;
        // The two rows after a "Free SD Space" heading are passed over, and the conditions on i
        // keep the look back from going before the first row.
        for (size_t i = 0; i < shown.size(); i++) {
            // The card's free space may move between the two readings.
            if (i > 0 && screen[i - 1].rfind("Free SD Space", 0) == 0) continue;
            if (i > 1 && screen[i - 2].rfind("Free SD Space", 0) == 0) continue;
            EXPECT_EQ(shown[i], screen[i]);
        }
    }
    const Json doc = parseJson(runCli({"slots", "--sd", sd.dir(), "--json"}).out);
    // 39 slots less the two installed forwarders.
    EXPECT_EQ(doc["homeMenu"]["free"].number, 37);
    EXPECT_EQ(doc["homeMenu"]["total"].number, 39);
    unsigned long long used = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sd.host("/title/00030004")))
        if (e.is_regular_file()) used += e.file_size();
    // Adding 131071 before the division rounds up: 1 byte gives 131072 / 131072 = 1 block, and 0
    // bytes give 0. The files of both titles are summed first and rounded once.
    const unsigned long long blocks = (used + 131071) / 131072;
    EXPECT_EQ(doc["systemMemory"]["free"].number, (long long)(134217728 - blocks * 131072));
    EXPECT_EQ(doc["systemMemory"]["freeBlocks"].number, (long long)(1024 - blocks));
    EXPECT_GT(doc["card"]["total"].number, 0);
    // On a flashcard the key is left out altogether, since home-menu slots are reported for the SD
    // card's titles.
    EXPECT_FALSE(parseJson(runCli({"slots", "--fat", sd.dir(), "--json"}).out).has("homeMenu"));
}
