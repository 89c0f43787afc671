// What a flow changed reaches its card once, at the flow's end: each PC front
// end holds the cards' syncs from the flow's beginning and has them made
// before it reports the outcome.
#pragma once

#include <string>

#include "frontend.h"

// At the flow's beginning.
void flowHoldSyncs();
// At its end: the outcome to report, `outcome` itself, or a failure that
// names what did not reach the card (its path kept in `path`) when an
// installation's writes could not be synced.
Outcome flowSynced(const Outcome& outcome, std::string* path);
