#include "repair.h"

#include <stdlib.h>

#include "install.h"
#include "install_steps.h"
#include "rom.h"
#include "shown.h"
#include "titles.h"

std::vector<CliBroken> cliBrokenTitles(const std::vector<CliTitle>& titles,
                                       const std::vector<CliProblem>& problems) {
    std::vector<CliBroken> broken;
    for (const CliTitle& title : titles) {
        bool found = false, startsNothing = false;
        for (const CliProblem& problem : problems) {
            if (problem.where != title.cardPath || problem.gameGone) continue;
            found = true;
            startsNothing |= problem.startsNothing;
        }
        if (!found || !(title.ours || startsNothing)) continue;
        CliBroken one;
        one.title = title;
        one.id = title.category.empty() ? title.cardPath : title.category + "/" + title.name;
        one.startsNothing = !title.ours;
        broken.push_back(one);
    }
    return broken;
}

// The title ID a plain installation gives the game, as the forwarder's
// header takes it (the template's category, the ID that spells the game's
// code): false when it draws one.
static bool _ownId(const CliCard& card, const std::string& gamePath, u32* high, u32* low) {
    tDSiHeader* h = getRomHeader((card.device() + gamePath).c_str());
    bool own = false;
    if (h) {
        h->tid_high = TID_HIGH_DSIWARE;
        h->tid_low = romGameCodeNumber(h->ndshdr.gameCode);
        own = !needsNewIdentity(h, false);
        *high = h->tid_high, *low = h->tid_low;
    }
    free(h);
    return own;
}

// A drawn ID: four capitals, the first not A, in the DSiWare category.
static bool _drawn(const CliTitle& title) {
    if (title.category != "00030004" || title.name.size() != 8) return false;
    const u32 low = (u32)strtoul(title.name.c_str(), nullptr, 16);
    for (int i = 0; i < 4; i++) {
        const char c = (char)(low >> (8 * (3 - i)));
        if (c < 'A' || c > 'Z' || (i == 0 && c == 'A')) return false;
    }
    return true;
}

const CliBroken* cliRepairFor(const CliCard& card, const std::vector<CliBroken>& broken,
                              const std::string& gamePath) {
    const bool folds = cliCardFoldsCase(card);
    const std::string key = cliSameFileKey(gamePath, folds);
    for (const CliBroken& one : broken)
        if (one.title.ours && cliSameFileKey(one.title.target, folds) == key) return &one;
    u32 high, low;
    if (!card.dsi || _ownId(card, gamePath, &high, &low)) return nullptr;
    for (const CliBroken& one : broken)
        if (one.startsNothing && _drawn(one.title)) return &one;
    return nullptr;
}

bool cliPrepareRepair(const CliCard& card, const CliBroken& broken, const std::string& gamePath) {
    if (!card.dsi || broken.title.category.empty()) return false;
    const u32 wantHigh = (u32)strtoul(broken.title.category.c_str(), nullptr, 16);
    const u32 wantLow = (u32)strtoul(broken.title.name.c_str(), nullptr, 16);
    u32 high, low;
    if (_ownId(card, gamePath, &high, &low) && high == wantHigh && low == wantLow) return false;
    if (wantHigh != TID_HIGH_DSIWARE) return false;
    installWantIdentity(wantLow);
    return true;
}
