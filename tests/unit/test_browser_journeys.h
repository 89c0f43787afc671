// Journeys through the file browser: key scripts run in-process and what the
// lower screen shows of a page.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

inline std::vector<std::string> trimmedRows(bool top) {
    std::vector<std::string> rows = testing_support::screenText(top);
    for (std::string& row : rows) row = trimRight(row);
    return rows;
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

inline Page readPage() {
    const std::vector<std::string> rows = testing_support::screenText(false);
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

// A visit from wherever the last one ended; true when the browser returned.
inline bool visit(const std::string& keys) {
    return testing_support::runWithKeys(keys, [] { installMenu(); });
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
