// The flows' reports in the words of the PC's front ends (the command line
// and the page): the card a flow works on named as it is, questions on one
// line, paths as the PC shows them.
#pragma once

#include <string>

#include "frontend.h"

// How a piece of a flow's log reads.
enum FlowTone {
    TONE_PLAIN,
    TONE_HEADING,
    TONE_GOOD,
    TONE_BAD,
    TONE_WARN,
};

// "the SD card" or "the flashcard".
const char* flowCardName(CardKind card);
// "Installing /roms/game.nds"; for a build, what it builds and where.
std::string flowHeading(const FlowStart& start);
// The words that announce a step, ending in "...".
std::string flowStepText(StepKind step, CardKind card);
// A whole fact as lines without their line breaks ("" when the PC shows
// none); `flow` is the flow it belongs to.
std::string flowEventText(const FlowStart& flow, const Event& event);
// The question on one line.
std::string flowQuestionText(const Question& question);
// Why a flow did not install or build.
std::string flowReasonText(const FlowStart& flow, const Outcome& outcome);
// The one line a flow's end gets: "Installation complete.", "Installation
// failed.", "Declined.", or for a build "Forwarder built." and "No
// forwarder was built.".
std::string flowEndLine(const FlowStart& flow, const Outcome& outcome);
