// Journeys through the file browser: key scripts run in-process and what the
// lower screen shows of a page.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "main.h"
#include "test_support.h"

namespace browser_journeys {

inline std::string repeat(const std::string& key, int times) {
    std::string keys;
    for (int i = 0; i < times; i++) keys += key + " ";
    return keys;
}

inline std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline romwriter::Bytes gameImage(const std::string& title, const std::string& label = "HOMEBREW",
                                  const std::string& code = "####", uint32_t size = 0) {
    romwriter::RomSpec spec;
    spec.gameTitle = label;
    spec.gameCode = code;
    spec.minimumSize = size;
    spec.banner = romwriter::BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16(title);
    return romwriter::buildRom(spec);
}

// What the lower screen shows of a browser page.
struct Page {
    std::string header;
    std::vector<std::string> labels;  // as drawn: "name", or "[name]" for a directory
    bool empty = false;               // "Back - [B]" in place of entries
    int cursor = -1;                  // index of the entry marked with ">"
    bool up = false;                  // "^": earlier pages
    bool down = false;                // "v": more pages
};

// The snapshot that the last visit dumped; empty when the browser left first.
inline std::string& lastDump() {
    static std::string dump;
    return dump;
}

// Rows of a screen (32 cells each) as the last visit left it.
inline std::vector<std::string> shownRows(bool top) {
    const std::string heading = top ? "-- top --" : "-- bottom --";
    std::vector<std::string> rows;
    std::istringstream text(lastDump());
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("-- ", 0) == 0 || line.rfind("== ", 0) == 0) {
            inside = line == heading;
            continue;
        }
        if (inside && line.size() >= 2) rows.push_back(line.substr(1, line.size() - 2));
    }
    if (rows.size() != CONSOLE_ROWS) {
        ADD_FAILURE() << "no screens: the browser left before the end of the keys";
        rows.assign(CONSOLE_ROWS, std::string(CONSOLE_COLUMNS, ' '));
    }
    return rows;
}

inline std::vector<std::string> trimmedRows(bool top) {
    std::vector<std::string> rows = shownRows(top);
    for (std::string& row : rows) row = trimRight(row);
    return rows;
}

inline Page readPage() {
    const std::vector<std::string> rows = shownRows(false);
    Page page;
    page.header = trimRight(rows[0]);
    page.empty = trimRight(rows[2]) == "Back - [B]";
    for (int row = 2; row <= 21 && !page.empty; row++) {
        const std::string label = trimRight(rows[row].substr(1, 30));
        if (label.empty()) break;
        page.labels.push_back(label);
        if (rows[row][0] == '>') page.cursor = row - 2;
    }
    page.up = rows[2][31] == '^';
    page.down = rows[21][31] == 'v';
    return page;
}

// One visit of the browser, from wherever the last one ended: `keys`, then the
// screens are taken, then the browser is left with X (after B has closed the
// action menu or a dialog), so that it always returns and frees what it holds.
// The leading wait releases what the last visit held, so the first key is new.
// True when it left during `keys`.
inline bool visit(const std::string& keys) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    hostSetSnapshotOutput(out);
    const bool returned =
        testing_support::runWithKeys("wait " + keys + " dump X B X B X", [] { installMenu(); });
    hostSetSnapshotOutput(nullptr);
    fclose(out);
    lastDump().assign(text, size);
    free(text);
    EXPECT_TRUE(returned) << "the browser was cut off";
    return lastDump().empty();
}

// The browser remembers its directory between visits (and so between tests):
// go up with B until it returns from the root.
inline void leaveToRoot() {
    for (int i = 0; i < 600; i++)
        if (visit("B")) return;
    FAIL() << "the browser never reached the root";
}

// A visit that opens at the root.
inline bool browse(const std::string& keys) {
    leaveToRoot();
    return visit(keys);
}

// Keys that bring the cursor onto `label`, from the page that `prefix` opens.
inline std::string keysTo(const std::string& label, const std::string& prefix = "") {
    std::string keys = prefix + " ";
    for (int page = 0; page < 30; page++) {
        browse(keys);
        const Page shown = readPage();
        const auto at = std::find(shown.labels.begin(), shown.labels.end(), label);
        if (at != shown.labels.end()) return keys + repeat("DOWN", int(at - shown.labels.begin()));
        if (!shown.down) break;
        keys += "RIGHT RIGHT ";
    }
    ADD_FAILURE() << label << " is not listed";
    return keys;
}

// Sets the host up over `card` as start-up would, started from the card's
// root, with the browser back at the root.
inline void startOn(const testing_support::TempCard& card, bool dsi = true) {
    testing_support::HostSetup setup;
    setup.dsi = dsi;
    (dsi ? setup.sd : setup.fat) = &card;
    setup.argv0 = dsi ? "sd:/Brindlewick.dsi" : "fat:/Brindlewick.nds";
    ASSERT_TRUE(testing_support::setUpHost(setup));
    leaveToRoot();
}

}  // namespace browser_journeys
