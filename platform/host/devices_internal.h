// Between the host device files: the card record, card operations and
// operations of registered (devoptab) devices.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_calls.h"
#include "host_internal.h"

// "sd" or "fat": a host directory standing for a card.
struct HostCard {
    const char* name = nullptr;
    std::string directory = {};  // host directory; empty: none set
    std::string cwd = "/";       // card path of the current directory ("/", "/a/b")
    long long writeLimit = -1;   // bytes still writable; negative: no limit
    bool readOnly = false;
    bool statvfsSet = false;
    bool statvfsFail = false;
    unsigned long long statvfsTotal = 0;
    unsigned long long statvfsAvailable = 0;
};

struct hostDIR {
    // A card listing...
    HostCard* card = nullptr;
#ifdef _WIN32
    void* listing = nullptr;  // the directory's handle
#else
    ::DIR* listing = nullptr;
#endif
    std::string cardPath;
    // The listing is given in passes of a bounded window (cards.cpp): the
    // window's names, each with its terminator, packed into 16 KiB chunks that a
    // name never straddles, and a slot for each, in the order the listing
    // gives them.
    struct Slot {
        uint32_t offset;  // chunk number times the chunk size, plus the place in it
        uint16_t length;
        unsigned char type;  // as the host gave it
    };
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t end = 0;  // where the next name goes
    std::vector<Slot> slots;
    size_t nextName = 0;
    std::string last;       // the name given last
    bool started = false;   // `last` holds a name
    bool complete = false;  // nothing follows this window
    long given = 0;         // entries given so far
    // What the directory was when the window was read, and where the window
    // starts, so that a place told can be found again (cards.cpp).
    struct Stamp {
        uint64_t device = 0;
        uint64_t inode = 0;
        long long modified = 0;  // nanoseconds
        long long changed = 0;
        long long size = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp;
    bool stamped = false;    // `stamp` holds the first pass's
    bool trusted = false;    // no pass saw a change, nor a change too recent to see
    bool pending = true;     // no pass yet
    bool stale = false;      // a place was asked for that no longer holds
    long windowStart = 0;    // `given` when the window was read
    std::string windowLast;  // `last` and `started` then
    bool windowStarted = false;
    // ... or one of a registered device.
    const devoptab_t* device = nullptr;
    DIR_ITER iter = {};
    struct dirent entry = {};
};

// ---- cards (cards.cpp). `path` is the part after "name:", or a path
// without a device. Results and errno as the host's calls give them.
std::string cardPathOf(const HostCard& card, const char* path);
// Empty when a link or the way out of the card lies on the path.
std::string cardHostPath(const HostCard& card, const char* path);
// What a card refuses to open that is neither a file nor a directory (a
// FIFO, a device, a socket): "not a file". ENXIO is what the host itself
// gives for a FIFO that nobody reads.
enum { CARD_NOT_A_FILE = ENXIO };
// What a card refuses to write: a file that has another name besides the
// card's (a hard link), whose bytes elsewhere a write would change.
enum { CARD_OTHER_NAME = EMLINK };
// Syncs what changed and is not synced yet, and ends a hold (at a reset).
void cardsReset();

// ---- what a card changed and has not synced yet (card_syncs.cpp), kept
// through the handles of each build: a descriptor, or a Windows HANDLE.
#ifdef _WIN32
using CardHandle = void*;
#else
using CardHandle = int;
#endif
// Each build's own (its cards.cpp): a copy of a handle (false when none can
// be made), its sync and its close, each 0 or an errno.
bool cardHandleCopy(CardHandle handle, CardHandle* copy);
int cardHandleSync(CardHandle handle);
int cardHandleClose(CardHandle handle);
// Tells the sync hook.
void cardSynced(const HostCard& card, const std::string& cardPath);
// A directory whose names changed, through a copy of its handle.
void cardMarkChanged(const HostCard& card, CardHandle directory, const std::string& cardPath);
// What was removed need not reach the medium: its directory's sync commits
// the removal.
void cardForgetRemoved(const HostCard& card, const std::string& cardPath);
// Everything noted, files first: 0, or -1 with errno of the first sync that
// failed (its card path in `failed`).
int cardSyncChanged(std::string* failed = nullptr);
// A written file's close, which takes its handle: synced with everything
// noted, or noted itself while syncs are held. 0, or -1 with errno.
int cardFileClosed(const HostCard& card, CardHandle file, const std::string& cardPath);
// A directory a removal or a renaming changed reaches the medium before the
// call returns, with every one noted before; while syncs are held, with them.
int cardDirectoryChanged(const HostCard& card, CardHandle directory, const std::string& cardPath);
// Mounts the cards given by hostSetCardDirectory, "sd" only in DSi mode: the
// host's fatInitDefault.
bool hostMountCards(bool dsiMode);
FILE* cardFopen(HostCard& card, const char* path, const char* mode, int flags);
int cardStat(HostCard& card, const char* path, struct stat* st);
int cardAccess(HostCard& card, const char* path, int mode);
int cardMkdir(HostCard& card, const char* path, mode_t mode);
// remove, rmdir and unlink.
enum CardRemoval { CARD_REMOVE_ANY, CARD_REMOVE_DIRECTORY, CARD_REMOVE_FILE };
int cardRemove(HostCard& card, const char* path, CardRemoval removal);
int cardRename(HostCard& card, const char* from, const char* to);
int cardStatvfs(HostCard& card, const char* path, struct statvfs* st);
// What statvfs gives for the figures a test set (hostSetStatvfs).
int cardStatvfsOverride(const HostCard& card, struct statvfs* st);
int cardChdir(HostCard& card, const char* path);
bool cardOpendir(HostCard& card, const char* path, hostDIR* dir);
struct dirent* cardReaddir(hostDIR* dir);
void cardRewinddir(hostDIR* dir);
long cardTelldir(hostDIR* dir);
void cardSeekdir(hostDIR* dir, long place);
// Closes the listing too.
int cardClosedir(hostDIR* dir);

// ---- what the listing (card_listing.cpp) asks of each host's cards.cpp.
// Every name of the opened directory from its start, with its type as the
// host gives it (DT_UNKNOWN when it gives none).
using CardNameSink = void (*)(void* context, const char* name, unsigned char type);
void cardListNames(hostDIR* dir, CardNameSink sink, void* context);
// What state the directory is in: its identity, times and size.
bool cardListingStamp(hostDIR* dir, hostDIR::Stamp* stamp);
// The type of a name listed without one, never following it.
unsigned char cardEntryType(hostDIR* dir, const char* name);
int cardCloseListing(hostDIR* dir);

// ---- registered devices (devoptab.cpp). `path` is the whole path.
FILE* deviceFopen(const devoptab_t* device, const char* path, const char* mode, int flags);
bool deviceOpendir(const devoptab_t* device, int slot, const char* path, hostDIR* dir);
struct dirent* deviceReaddir(hostDIR* dir);
void deviceRewinddir(hostDIR* dir);
long deviceTelldir(hostDIR* dir);
void deviceSeekdir(hostDIR* dir, long place);
int deviceClosedir(hostDIR* dir);

// ---- fault injection (faults.cpp). faultCheck asks the test hook about one
// operation: 0 lets it run, an errno (also left in errno) fails it,
// HOST_OP_SHORT cuts a read short. faultWrap watches a card stream's reads,
// writes, seeks and close when a hook is set, and gives it back otherwise.
bool faultsArmed();
int faultCheck(HostOperationKind kind, const HostCard& card, const char* path);
FILE* faultWrap(FILE* stream, const HostCard& card, const char* path, const char* mode);
void hostResetFaultState();
