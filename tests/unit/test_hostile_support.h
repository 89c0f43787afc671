// Helpers of the hostile-input tests: screens captured at `dump` steps of a
// key script, rows rendered the way snapshots show bytes, and trees of host
// directories to prove that nothing outside a card changed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_faults_support.h"
#include "test_support.h"

namespace hostile {

// One snapshot: 24 rows of each screen and their colour letters.
struct Screens {
    std::vector<std::string> top, topColours, bottom, bottomColours;
};

// Runs `body` under `script` and gives the screens of every `dump` step
// (and nothing of the final state). `ended` tells whether the body returned
// before the script ran out.
inline std::vector<Screens> runAndDump(const std::string& script, const std::function<void()>& body,
                                       bool* ended) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    hostSetSnapshotOutput(out);
    *ended = testing_support::runWithKeys(script, body);
    hostSetSnapshotOutput(nullptr);
    fclose(out);
    std::istringstream in(std::string(text, size));
    free(text);
    std::vector<Screens> screens;
    std::vector<std::string>* section = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("== snapshot", 0) == 0) {
            screens.emplace_back();
            section = nullptr;
        } else if (line == "-- top --") {
            section = &screens.back().top;
        } else if (line == "-- top colours --") {
            section = &screens.back().topColours;
        } else if (line == "-- bottom --") {
            section = &screens.back().bottom;
        } else if (line == "-- bottom colours --") {
            section = &screens.back().bottomColours;
        } else if (section && line.size() >= 2) {
            section->push_back(line.substr(1, line.size() - 2));
        }
    }
    return screens;
}

// Bytes as a snapshot shows them: printable ASCII as itself, 0xA0-0xFF as
// Latin-1 in UTF-8, anything else as '?'.
inline std::string rendered(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (c >= 0xA0) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

// A row of 32 cells holding `text` (already rendered) and blanks after it.
inline std::string row(const std::string& renderedText, size_t cells) {
    return renderedText + std::string(cells < 32 ? 32 - cells : 0, ' ');
}

inline size_t cellsOf(const std::string& bytes) {
    return bytes.size();
}

}  // namespace hostile
