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


// The games that forwarders of ours already start: each game's card path,
// and the title ("00030004/41424344") or forwarder ("/forwarders/game.nds")
// that starts it. An installation of such a game is skipped unless asked
// for again.
using CliStartedGames = std::map<std::string, std::string>;
CliStartedGames cliStartedGames(const std::vector<CliTitle>& titles);
// "... already starts it" for a game of `started`, or empty.
std::string cliAlreadyStarts(const CliStartedGames& started, const std::string& cardPath);
