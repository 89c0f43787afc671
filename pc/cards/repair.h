// Titles that check finds broken, and what repairs each: a title of ours
// is built again from the game it starts, under its own title ID (in its
// home-menu slot); one whose image does not read starts nothing and can only
// be removed, or taken over by the game whose installation left it.
#pragma once

#include <string>
#include <vector>

#include "installed.h"
#include "problems.h"

struct CliBroken {
    CliTitle title;
    std::string id;              // "00030004/41424344", or the forwarder's card path
    bool startsNothing = false;  // no image that reads: its game is not known
};

// The titles with a problem of their own (not a game gone, nor two that
// start one game): ours, and those whose image does not read.
std::vector<CliBroken> cliBrokenTitles(const std::vector<CliTitle>& titles,
                                       const std::vector<CliProblem>& problems);

// The broken title an installation of the game at `gamePath` repairs: one of
// ours that starts it, else (SD card, a game that gets a fresh title ID) one
// with a drawn ID that starts nothing, as a run killed mid-copy leaves it.
// Null for none.
const CliBroken* cliRepairFor(const CliCard& card, const std::vector<CliBroken>& broken,
                              const std::string& gamePath);

// Sets the next installation up to land on `broken`'s title ID; its
// randomize flag comes back (true where the ID is not the game's own).
bool cliPrepareRepair(const CliCard& card, const CliBroken& broken, const std::string& gamePath);
