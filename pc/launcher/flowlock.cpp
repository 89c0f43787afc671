// The console's front end, with the cards' locks taken around each flow:
// at its beginning (after the Yes to its first question), let go at its end.
// What the flow wrote reaches the card once, before its end is shown.
#include "flowlock.h"

#include "card_lock.h"
#include "console_frontend.h"
#include "flow_sync.h"
#include "frontend.h"
#include "host.h"
#include "screens.h"

namespace {

std::vector<std::string> cards;  // one per card directory, the same directory once
CardLock locks[2];
Frontend locking;
Outcome settled;       // the flow's end as shown, for its acknowledgement
std::string syncPath;  // what did not reach the card, when that ended it

void _release() {
    for (CardLock& lock : locks) lock.release();
}

bool _take() {
    for (size_t i = 0; i < cards.size(); i++) {
        if (locks[i].take(cards[i]) != CARD_LOCK_TAKEN) {
            _release();
            return false;
        }
    }
    return true;
}

// A card another run holds ends the installation before it begins: the
// console shows why, as it shows a failure, and nothing is changed.
bool _begin(void*, const FlowStart& start) {
    const Frontend& console = consoleFrontend();
    if (_take()) {
        flowHoldSyncs();
        return console.begin(console.context, start);
    }
    clearScreen(&bottomScreen);
    const Outcome busy = {.kind = OUTCOME_FAILED, .cause = CAUSE_CARD_BUSY};
    console.end(console.context, busy);
    console.acknowledge(console.context, busy);
    return false;
}

// The flow's changes are on the card by its end.
void _end(void*, const Outcome& outcome) {
    const Frontend& console = consoleFrontend();
    settled = flowSynced(outcome, &syncPath);
    console.end(console.context, settled);
    _release();
}

void _acknowledge(void*, const Outcome&) {
    const Frontend& console = consoleFrontend();
    console.acknowledge(console.context, settled);
}

}  // namespace

void flowLockStart(const std::vector<std::string>& cardDirectories) {
    cards.clear();
    for (const std::string& directory : cardDirectories) {
        if (cards.size() == 2) break;
        if (cards.empty() || !sameCardDirectory(cards[0], directory)) cards.push_back(directory);
    }
    locking = consoleFrontend();
    locking.begin = _begin;
    locking.end = _end;
    locking.acknowledge = _acknowledge;
    setConsoleFlowFrontend(&locking);
}
