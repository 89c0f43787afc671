// Paths at and past every buffer limit, and links inside a card that lead
// out of it: refusals with a message, never a cut path used, a crash, or a
// byte read or written outside the card.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "console_frontend.h"
#include "install.h"
#include "main.h"
#include "nitrofs.h"
#include "storage.h"
#include "test_hostile_support.h"
// The host's routed calls, which this test drives directly.
#include "host_calls.h"

using namespace faults;
using namespace hostile;

namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<Screens>& screens, size_t shot, bool top) {
    std::string all;
    if (shot >= screens.size()) return all;
    for (const std::string& r : top ? screens[shot].top : screens[shot].bottom) all += r;
    return all;
}

// The embedded filesystem's 255-byte lookup buffer: a path that fills it
// still reaches the file, one byte more is refused.
TEST(HostilePaths, EmbeddedLookupBuffer) {
    Bench bench(FLOW_TITLE);
    ASSERT_TRUE(bench.start(nullptr));
    struct Case {
        const char* what;
        std::string path;
        bool opens;
    };
    const std::string name = "/sdcard.nds";
    auto padded = [&](size_t length) {
        std::string dots;
        while (dots.size() + name.size() < length) dots += "/.";
        return "nitro:" + dots.substr(0, length - name.size()) + name;
    };
    const std::vector<Case> cases = {
        {"254 bytes", padded(254), true},
        {"255 bytes", padded(255), true},
        {"256 bytes", padded(256), false},
        {"4096 bytes", padded(4096), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.path.size() - 6, std::stoul(c.what));
        FILE* f = hostFopen(c.path.c_str(), "rb");
        EXPECT_EQ(f != nullptr, c.opens);
        if (f) fclose(f);
        struct stat st = {};
        EXPECT_EQ(hostStat(c.path.c_str(), &st) == 0, c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
    }
}

// currentDir holds 511 characters: a folder whose path has 511 opens, one
// with 512 or more is refused with a message and the browser stays where it
// was.
TEST(HostilePaths, BrowserFolderPathLimit) {
    struct Case {
        size_t length;  // of the inner folder's full path
        bool opens;
    };
    for (const Case& c : std::vector<Case>{{510, true}, {511, true}, {512, false}, {513, false}}) {
        SCOPED_TRACE(c.length);
        TempCard card;
        // Three levels, as a host name holds at most 255 bytes.
        const std::string outer = "/" + std::string(170, 'o') + "/" + std::string(170, 'm');
        const std::string inner = outer + "/" + std::string(c.length - outer.size() - 1, 'i');
        card.write(inner + "/game.nds", romwriter::buildRom(install_fixture::targetSpec()));
        testing_support::HostSetup setup;
        setup.sd = &card;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        bool ended = false;
        // In three times, a look, then back to the root and out (a
        // refusal's message takes one more key).
        const std::string keys = std::string("wait A wait A wait A wait dump ") +
                                 (c.opens ? "" : "A wait ") + "dump B wait B wait B wait B wait B";
        const std::vector<Screens> screens = runAndDump(
            keys, [] { installMenu(); }, &ended);
        ASSERT_TRUE(ended);
        ASSERT_EQ(screens.size(), 2u);
        if (c.opens) {
            EXPECT_EQ(screens[0].bottom[0], row(rendered(inner.substr(inner.size() - 30)), 30));
            EXPECT_EQ(screens[0].bottom[2].substr(0, 9), ">game.nds");
        } else {
            EXPECT_NE(joined(screens, 0, false).find("Folder path too long to open."),
                      std::string::npos);
            EXPECT_EQ(screens[1].bottom[0], row(outer.substr(outer.size() - 30), 30));
        }
    }
}

// The path fields hold 252 (system memory) and 251 (flashcard) bytes with
// the terminator: a path that fills one is written whole, fences intact;
// one byte more is refused before anything is built.
TEST(HostilePaths, ForwarderPathFields) {
    for (Flow flow : {FLOW_TITLE, FLOW_FLASHCARD}) {
        const size_t field = flow == FLOW_TITLE ? SDCARD_PATH_LENGTH : FLASHCARD_PATH_LENGTH;
        const uint32_t offset = flow == FLOW_TITLE ? SDCARD_PATH_OFFSET : FLASHCARD_PATH_OFFSET;
        for (size_t length : {field - 2, field - 1, field, field + 1}) {
            SCOPED_TRACE(std::string(flowName(flow)) + ", " + std::to_string(length));
            Bench bench(flow);
            const std::string dir = "/" + std::string(length - 1 - 1 - 8 - 4, 'p');
            const std::string target = dir + "/" + std::string(8, 'g') + ".nds";
            ASSERT_EQ(target.size(), length);
            bench.home().write(target, romwriter::buildRom(install_fixture::targetSpec("ABCD")));
            bench.ignore(dir);
            bench.ignore(target);
            bench.ignore("/forwarders/gggggggg.nds");
            bench.setTarget(target);
            RunOutcome outcome = bench.run(nullptr);
            const bool fits = length < field;
            EXPECT_EQ(outcome.complete, fits) << outcome.screen;
            EXPECT_EQ(bench.strayChanges(), std::vector<std::string>{});
            if (!fits) {
                EXPECT_NE(outcome.screen.find("Path too long"), std::string::npos)
                    << outcome.screen;
                EXPECT_FALSE(bench.home().exists(bench.workingCopy()));
                continue;
            }
            const Bytes copy = bench.home().read(bench.workingCopy());
            EXPECT_EQ(slice(copy, offset - 4, 4), Bytes(4, install_fixture::FENCE));
            const Bytes written = slice(copy, offset, field);
            EXPECT_EQ(std::string(written.begin(), written.begin() + length), target);
            EXPECT_EQ(Bytes(written.begin() + length, written.end()), Bytes(field - length, 0));
            EXPECT_EQ(slice(copy, offset + field, 4), Bytes(4, install_fixture::FENCE));
        }
    }
}

// The 512-byte join of the deletion and the 260-byte file join of the size
// walk: an installed title holding entries at and past both limits is
// measured and, when the user agrees, deleted as far as it can be, with a
// failure line for every entry whose path does not fit; the new install is
// whole; nothing is cut and used.
TEST(HostilePaths, JoinBuffersOfTheDeletionAndTheSizeWalk) {
    Bench bench(FLOW_TITLE);
    const std::string title = NEW_TITLE_KIND + "/41424344";
    const std::string shallow = title + "/" + std::string(100, 'd');
    const std::string deep = shallow + "/" + std::string(200, 'e') + "/" + std::string(100, 'e');
    std::vector<std::string> files;
    const size_t fileSize = 200000;  // so that each file counted shows as blocks
    for (size_t length : {259u, 260u, 261u, 511u, 512u, 513u}) {
        const std::string& dir = length < 400 ? shallow : deep;
        files.push_back(dir + "/" + std::string(length - dir.size() - 1, 'f'));
        bench.home().write(files.back(), std::string(fileSize, 'x'));
    }
    bench.rebase();
    ASSERT_TRUE(bench.start(nullptr));
    // Measured: of the deep files only the 259-byte path fits the size
    // walk's join; with the other title that is two blocks.
    EXPECT_EQ(getDsiFree(), DSI_MEMORY_SIZE - 2 * STORAGE_BLOCK_SIZE);
    EXPECT_EQ(getMenuSlotsFree(), MENU_SLOTS - 2);

    bool result = false;
    bool ended = false;
    const std::vector<Screens> screens = runAndDump(
        "wait A wait A wait dump A wait A wait A",
        [&] { result = install(consoleFrontend(), TARGET, false); }, &ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(result);
    for (const std::string& path : files) {
        const std::string host = bench.home().path() + path;
        // Joined paths under 512 bytes were removed; longer ones stay.
        EXPECT_EQ(fs::exists(host), path.size() >= 512) << path.size();
    }
    EXPECT_NE(joined(screens, 0, false).find("Installation complete."), std::string::npos);
    EXPECT_EQ(bench.strayChanges(), std::vector<std::string>{});
    const Bytes app = bench.home().read(title + "/content/00000000.app");
    EXPECT_TRUE(app == bench.home().read(bench.workingCopy()));
    const Bytes tmd = bench.home().read(title + "/content/title.tmd");
    EXPECT_EQ(slice(tmd, TMD_CONTENT_SHA1, 20), sha1(app.data(), app.size()));
}

// Links inside the cards that lead out of them: a folder, a game image, an
// installed title, the working copy and a forwarder. None of them is
// followed: listings show them as files, opens and writes are refused, and
// the directory beside the cards is neither changed nor shown.
TEST(HostilePaths, LinksOutOfTheCard) {
    for (Flow flow : {FLOW_TITLE, FLOW_FLASHCARD}) {
        SCOPED_TRACE(flowName(flow));
        Bench bench(flow);
        const std::string outside = bench.outside().path();
        romwriter::RomSpec secret = install_fixture::targetSpec("ZZZZ");
        secret.gameTitle = "OUTSIDE";
        secret.banner->titles[1] = romwriter::utf16("OUTSIDE SECRET");
        romwriter::writeFile(outside + "/secret.nds", romwriter::buildRom(secret));
        bench.outside().makeDirectory("/title/content");
        romwriter::writeFile(outside + "/title/content/00000000.app", romwriter::Bytes(5000, 1));
        const std::string home = bench.home().path();
        const std::vector<std::pair<std::string, std::string>> links = {
            {"/out", outside},
            {"/roms/out.nds", outside + "/secret.nds"},
            {NEW_TITLE_KIND + "/5a5a5a5a", outside + "/title"},
            {bench.workingCopy(), outside + "/secret.nds"},
            {"/forwarders/game.nds", outside + "/secret.nds"},
        };
        for (const auto& [link, to] : links) {
            fs::create_directories(fs::path(home + link).parent_path());
            fs::create_symlink(to, home + link);
        }
        bench.rebase();
        const Tree outsideBefore = snapshot(outside);
        ASSERT_TRUE(bench.start(nullptr));
        EXPECT_EQ(getMenuSlotsFree(), MENU_SLOTS - 1);  // the link is no title directory
        EXPECT_EQ(getDsiFree(), DSI_MEMORY_SIZE - STORAGE_BLOCK_SIZE);

        // The browser: the linked folder is no folder and the linked image
        // shows no details.
        bool ended = false;
        const std::string keys = "wait DOWN DOWN DOWN A wait dump DOWN wait dump B wait B";
        std::vector<Screens> screens = runAndDump(
            keys, [] { installMenu(); }, &ended);
        EXPECT_TRUE(ended);
        for (size_t shot = 0; shot < screens.size(); shot++) {
            EXPECT_EQ(joined(screens, shot, true).find("OUTSIDE"), std::string::npos);
            EXPECT_EQ(joined(screens, shot, false).find("[out]"), std::string::npos);
        }
        // Installing the linked image, then the real one over the links.
        bool result = true;
        screens = runAndDump(
            "wait A wait dump A wait A",
            [&] { result = install(consoleFrontend(), "/roms/out.nds", false); }, &ended);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(result);
        RunOutcome outcome = bench.run(nullptr);
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.complete, !outcome.failed);
        EXPECT_EQ(outcome.screen.find("OUTSIDE"), std::string::npos);
        EXPECT_EQ(snapshot(outside), outsideBefore);
        EXPECT_EQ(bench.strayChanges(), std::vector<std::string>{});
    }
}

}  // namespace
