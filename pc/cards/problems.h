// What is wrong with the titles on a card.
#pragma once

#include <string>
#include <vector>

#include "installed.h"

struct CliProblem {
    std::string where;  // a card path, several joined, or "home menu"
    std::string problem;
    std::string action;
    std::vector<std::string> titles = {};  // the card paths it concerns, when more than one
    bool gameGone = false;                 // a forwarder's game is not on the card
    bool startsNothing = false;            // its image is missing, no ROM image or cut short
};
// Every problem check reports for the card's titles, in its order.
std::vector<CliProblem> cliFindProblems(const CliCard& card, const std::vector<CliTitle>& titles);
