// What a card changed and has not synced yet: directories that got a name
// or lost one, and (while syncs are held) files written, kept open. Each is
// noted once by its card path and synced once. Both builds keep it alike;
// each gives the copy, sync and close of its own handles.
//
// Outside a flow a written file is synced at its close and a removal or a
// renaming syncs its directory before it returns, each with everything noted
// before; a name made (mkdir, a file made) waits for the next of those, as
// every flow that makes a name then writes a file or removes one before it
// reports anything done, and a sync of a name already committed costs next to
// nothing, while one after each mkdir costs a commit each.
//
// While a flow runs (hostHoldSyncs to hostSyncHeld) nothing is synced as it
// changes: a file the flow writes twice (the working copy, a header fixed) or
// a directory it changes twice would be synced twice. At its end everything
// noted is synced, the files first, so that each reaches the medium once
// before the front end reports the outcome.
#include <algorithm>
#include <vector>

#include "devices_internal.h"

namespace {
struct Unsynced {
    const HostCard* card;
    std::string cardPath;
    CardHandle handle;
    bool file;
};
}  // namespace

static std::vector<Unsynced> unsynced;
static bool holding = false;
static HostSyncHook syncHook;

void hostSetSyncHook(HostSyncHook hook) {
    syncHook = std::move(hook);
}

void cardSynced(const HostCard& card, const std::string& cardPath) {
    if (syncHook) syncHook(card.name, cardPath);
}

static Unsynced* _noted(const HostCard& card, const std::string& cardPath) {
    for (Unsynced& u : unsynced)
        if (u.card == &card && u.cardPath == cardPath) return &u;
    return nullptr;
}

void cardMarkChanged(const HostCard& card, CardHandle directory, const std::string& cardPath) {
    if (_noted(card, cardPath)) return;
    CardHandle copy;
    if (cardHandleCopy(directory, &copy)) {
        unsynced.push_back({&card, cardPath, copy, false});
    } else if (cardHandleSync(directory) == 0) {
        cardSynced(card, cardPath);
    }
}

// A written file closed while syncs are held: its handle is kept for the
// sync (the latest one, as a file written again may be a new one by the name).
static void _noteWritten(const HostCard& card, CardHandle file, const std::string& cardPath) {
    if (Unsynced* u = _noted(card, cardPath)) {
        cardHandleClose(u->handle);
        u->handle = file;
        return;
    }
    unsynced.push_back({&card, cardPath, file, true});
}

void cardForgetRemoved(const HostCard& card, const std::string& cardPath) {
    auto gone = [&](const Unsynced& u) {
        return u.card == &card &&
               (u.cardPath == cardPath || (u.cardPath.compare(0, cardPath.size(), cardPath) == 0 &&
                                           u.cardPath[cardPath.size()] == '/'));
    };
    for (const Unsynced& u : unsynced)
        if (gone(u)) cardHandleClose(u.handle);
    unsynced.erase(std::remove_if(unsynced.begin(), unsynced.end(), gone), unsynced.end());
}

int cardSyncChanged(std::string* failed) {
    int result = 0, error = 0;
    for (bool files : {true, false})
        for (const Unsynced& u : unsynced) {
            if (u.file != files) continue;
            int problem = cardHandleSync(u.handle);
            if (problem == 0) cardSynced(*u.card, u.cardPath);
            int closing = cardHandleClose(u.handle);
            if (problem == 0) problem = closing;
            if (problem != 0 && result == 0) {
                result = -1;
                error = problem;
                if (failed) *failed = u.cardPath;
            }
        }
    unsynced.clear();
    if (result != 0) errno = error;
    return result;
}

int cardFileClosed(const HostCard& card, CardHandle file, const std::string& cardPath) {
    if (holding) {
        _noteWritten(card, file, cardPath);
        return 0;
    }
    int result = 0, error = cardHandleSync(file);
    if (error == 0) {
        cardSynced(card, cardPath);
        result = cardSyncChanged();
        error = errno;
    } else {
        result = -1;
    }
    int closing = cardHandleClose(file);
    if (closing != 0 && result == 0) {
        result = -1;
        error = closing;
    }
    errno = error;
    return result;
}

int cardDirectoryChanged(const HostCard& card, CardHandle directory, const std::string& cardPath) {
    cardMarkChanged(card, directory, cardPath);
    return holding ? 0 : cardSyncChanged();
}

void hostHoldSyncs() {
    holding = true;
}

int hostSyncHeld(std::string* failed) {
    holding = false;
    return cardSyncChanged(failed);
}

void cardsReset() {
    int saved = errno;
    holding = false;
    cardSyncChanged();
    errno = saved;
}
