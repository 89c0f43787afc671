// The console's front end, with the cards' locks taken around each
// installation: at the Yes to its first question, let go at its outcome.
#include "flowlock.h"

#include "frontend.h"
#include "card_lock.h"
#include "host.h"
#include "screens.h"

namespace {

std::vector<std::string> cards;  // one per card directory, the same directory once
CardLock locks[2];

const char* const BUSY_REASON = "The card is in use by\nanother run. Try again\nwhen it has finished.\n";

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

const Frontend* console() { return consoleFrontend(); }

void _log(void*, LogKind kind, const char* text) { console()->log(nullptr, kind, text); }
void _stepResult(void*, StepResult result) { console()->stepResult(nullptr, result); }
void _size(void*, const char* label, unsigned long long bytes) {
    console()->size(nullptr, label, bytes);
}
void _removed(void*, const char* parent, const char* name, bool done) {
    console()->removed(nullptr, parent, name, done);
}
void _progress(void*, unsigned long long done, unsigned long long total) {
    console()->progress(nullptr, done, total);
}
void _progressEnd(void*) { console()->progressEnd(nullptr); }
void _acknowledge(void*, InstallOutcome outcome) { console()->acknowledge(nullptr, outcome); }

// A card another run holds ends the installation before it begins: the
// console shows why, as it shows a failure, and nothing is changed.
bool _ask(void*, QuestionKind kind, const char* text) {
    const bool yes = console()->ask(nullptr, kind, text);
    if (kind != QUESTION_CONFIRM_INSTALL || !yes) return yes;
    if (_take()) return true;
    clearScreen(&bottomScreen);
    console()->outcome(nullptr, OUTCOME_FAILED, BUSY_REASON);
    console()->acknowledge(nullptr, OUTCOME_FAILED);
    return false;
}

// The flow's changes are on the card by its outcome.
void _outcome(void*, InstallOutcome outcome, const char* reason) {
    console()->outcome(nullptr, outcome, reason);
    _release();
}

const Frontend LOCKING = {
    nullptr,   _log,         _stepResult, _size,    _removed,     _ask,
    _progress, _progressEnd, _outcome,    _acknowledge,
};

}  // namespace

void flowLockStart(const std::vector<std::string>& cardDirectories) {
    cards.clear();
    for (const std::string& directory : cardDirectories) {
        if (cards.size() == 2) break;
        if (cards.empty() || !sameCardDirectory(cards[0], directory)) cards.push_back(directory);
    }
    setFrontend(&LOCKING);
}
