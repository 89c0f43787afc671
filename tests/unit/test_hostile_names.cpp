// File and directory names with every byte a host file name may hold: the
// browser shows each on its own row and nowhere else, the details and the
// installation log keep their layout, and an installed forwarder carries
// the name's bytes exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "console_frontend.h"
#include "install.h"
#include "main.h"
#include "test_hostile_names_table.h"
#include "test_hostile_support.h"

using namespace faults;
using namespace hostile;

namespace {

const std::string SENTINEL = "~sentinel.nds";

// A browser row as the menu draws it, cursor column included.
std::string entryRow(const std::string& name, bool directory, bool highlighted) {
    const std::string label = name.substr(0, 31);
    const std::string shown = directory ? "[" + label.substr(0, 28) + "]" : label.substr(0, 30);
    return row((highlighted ? ">" : " ") + rendered(shown), shown.size() + 1);
}

std::string blankRow() {
    return std::string(32, ' ');
}

struct HostileNames : testing::TestWithParam<bool> {};  // a file (false) or a directory

// Inside /h, which holds the hostile entry and a sentinel: the header, the
// two entries on rows 2 and 3 in byte order, nothing else; the same after
// the cursor moves; the upper screen shows the file's details.
TEST_P(HostileNames, BrowserRowsKeepTheirPlace) {
    const bool directory = GetParam();
    for (const NameCase& c : nameCases()) {
        SCOPED_TRACE(c.what);
        TempCard card;
        const std::string entry = directory ? c.name : c.name + ".nds";
        romwriter::RomSpec spec;
        spec.banner = romwriter::BannerSpec{};
        spec.banner->titles[1] = romwriter::utf16("Hostile");
        if (directory) {
            card.write("/h/" + entry + "/inside.nds", romwriter::buildRom(spec));
        } else {
            card.write("/h/" + entry, romwriter::buildRom(spec));
        }
        card.write("/h/" + SENTINEL, romwriter::buildRom(spec));
        testing_support::HostSetup setup;
        setup.sd = &card;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        const bool first = entry < SENTINEL;
        bool ended = false;
        const std::vector<Screens> screens = runAndDump(
            "wait A wait dump DOWN wait dump UP wait dump B wait B", [] { installMenu(); }, &ended);
        ASSERT_TRUE(ended);
        ASSERT_EQ(screens.size(), 3u);
        for (int shot = 0; shot < 3; shot++) {
            SCOPED_TRACE("snapshot " + std::to_string(shot + 1));
            const bool onSecond = shot == 1;
            const std::vector<std::string>& rows = screens[shot].bottom;
            ASSERT_EQ(rows.size(), 24u);
            EXPECT_EQ(rows[0], row("/h", 2));
            EXPECT_EQ(rows[1], blankRow());
            const std::string hostileRow = entryRow(entry, directory, first != onSecond);
            const std::string sentinelRow = entryRow(SENTINEL, false, first == onSecond);
            EXPECT_EQ(rows[2], first ? hostileRow : sentinelRow);
            EXPECT_EQ(rows[3], first ? sentinelRow : hostileRow);
            for (int r = 4; r < 24; r++) EXPECT_EQ(rows[r], blankRow()) << "row " << r;
            const std::vector<std::string>& colours = screens[shot].bottomColours;
            EXPECT_EQ(colours[0], "gg" + std::string(30, '.'));
            for (int r = 4; r < 24; r++) EXPECT_EQ(colours[r], std::string(32, '.'));
        }
        // The hostile file's details: title, size, label, code, then its
        // path, which may wrap but starts and ends where the layout says.
        const Screens& details = screens[first ? 0 : 1];
        if (directory) {
            for (const std::string& r : details.top) EXPECT_EQ(r, blankRow());
            continue;
        }
        if (!c.opens) {
            EXPECT_EQ(details.top[0], row("Could not read banner.", 22));
            continue;
        }
        EXPECT_EQ(details.top[0], row("Hostile", 7));
        EXPECT_EQ(details.top[2].substr(0, 6), "Size: ");
        EXPECT_EQ(details.top[3], row("Label: BRINDLEWICK", 18));
        EXPECT_EQ(details.top[4], row("Game Code: ####", 15));
        const std::string path = rendered("/h/" + entry);
        std::string shownPath;
        size_t r = 6;
        for (; r < 24 && details.top[r] != blankRow(); r++) shownPath += details.top[r];
        while (!shownPath.empty() && shownPath.back() == ' ') shownPath.pop_back();
        EXPECT_EQ(shownPath, path);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileNames, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Directories" : "Files";
                         });

// Each name installed as a system-memory title and as a flashcard
// forwarder: the log keeps its layout (the path shows in one piece on the
// installing line) and the path field holds the path's bytes and a NUL.
TEST(HostileNamesInstalled, PathFieldsHoldTheNamesBytes) {
    for (Flow flow : {FLOW_TITLE, FLOW_FLASHCARD}) {
        for (const NameCase& c : nameCases()) {
            SCOPED_TRACE(std::string(flowName(flow)) + ", " + c.what);
            Bench bench(flow);
            const std::string target = "/h/" + c.name + ".nds";
            bench.home().write(target, romwriter::buildRom(install_fixture::targetSpec("ABCD")));
            bench.ignore("/h");
            bench.ignore(target);
            bench.ignore("/forwarders/" + c.name + ".nds");
            ASSERT_TRUE(bench.start(nullptr));
            bool result = false;
            bool ended = false;
            const std::vector<Screens> screens = runAndDump(
                "wait A dump A wait A wait A",
                [&] { result = install(consoleFrontend(), target.c_str(), false); }, &ended);
            ASSERT_TRUE(ended);
            const size_t field = bench.dsi() ? SDCARD_PATH_LENGTH : FLASHCARD_PATH_LENGTH;
            const bool fits = target.size() < field;
            EXPECT_EQ(result, fits && c.opens);
            ASSERT_FALSE(screens.empty());
            std::string log;
            for (const std::string& r : screens[0].bottom) log += r;
            EXPECT_EQ(log.find(rendered("Installing " + target)), 0u) << log;
            if (!fits) {
                EXPECT_NE(log.find("Path too long"), std::string::npos) << log;
                continue;
            }
            if (!c.opens) {
                EXPECT_NE(log.find("Failed to read target hea"), std::string::npos) << log;
                continue;
            }
            const Bytes copy = bench.home().read(bench.workingCopy());
            const uint32_t offset = bench.dsi() ? SDCARD_PATH_OFFSET : FLASHCARD_PATH_OFFSET;
            const Bytes fieldBytes = slice(copy, offset, target.size() + 1);
            EXPECT_EQ(std::string(fieldBytes.begin(), fieldBytes.end()),
                      target + std::string(1, '\0'));
            if (!bench.dsi()) {
                EXPECT_TRUE(bench.home().exists("/forwarders/" + c.name + ".nds"));
            }
            EXPECT_EQ(bench.strayChanges(), std::vector<std::string>{});
        }
    }
}

}  // namespace
