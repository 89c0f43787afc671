// The titles and forwarders installed on a card.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "card.h"

struct CliTitle {
    std::string cardPath;   // "/title/00030004/41424344" or "/forwarders/game.nds"
    std::string imagePath;  // the content image's card path
    std::string category;   // "00030004"; empty for a forwarder
    std::string name;       // the directory's or the file's name
    bool haveImage = false;
    bool headerRead = false;
    u32 tidHigh = 0, tidLow = 0;
    std::string gameCode;
    std::string title;  // the first title line, as the console shows it
    unsigned long long size = 0;
    bool ours = false;
    std::string target;  // the path field, for ours
};

// The titles of the home-menu categories (DSi mode) or the forwarders under
// /forwarders (DS mode), read through the system's own readers. `templatePath`
// (a template in the program image, or empty) tells ours from others.
std::vector<CliTitle> cliReadTitles(const CliCard& card, const std::string& templatePath);

// Whether the card's filesystem takes a name without regard to case, as FAT
// and exFAT do (and a folder with case folding on): told by the
// filesystem's type, else by looking one of the card's names up in the other
// case. Nothing on the card changes.
bool cliCardFoldsCase(const CliCard& card);
// Tests: what tells, in place of the card's filesystem (null: the card's).
void cliSetCaseFoldingProbe(bool (*probe)(const std::string& directory));

// What a card path is compared by to tell one file from another: the path
// itself, or with `folds` its ASCII letters in lower case.
std::string cliSameFileKey(const std::string& cardPath, bool folds);

// The games that forwarders of ours start and that they start whole: each
// game's card path (compared without case where the card folds it), and the
// title ("00030004/41424344") or forwarder ("/forwarders/game.nds") that
// starts it. A title check finds broken does not count: installing its game
// repairs it. An installation of such a game is skipped unless asked for
// again.
struct CliStartedGames {
    bool folds = false;
    std::map<std::string, std::string> byGame;
    void add(const std::string& cardPath, const std::string& id);
    // The title or forwarder that starts it, or null.
    const std::string* find(const std::string& cardPath) const;
};
CliStartedGames cliStartedGames(const CliCard& card, const std::vector<CliTitle>& titles);
// "... already starts it" for a game of `started`, or empty.
std::string cliAlreadyStarts(const CliStartedGames& started, const std::string& cardPath);
