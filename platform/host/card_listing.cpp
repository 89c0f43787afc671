// What the cards do the same on every host: card paths, and listings given
// in a bounded window of names in a fixed order, with places told and found
// again. The host's own part (cards.cpp of each build) opens and reads the
// directory and tells what state it is in.
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "devices_internal.h"

// ---------------------------------------------------------------------------
// Paths

// Windows takes '\' as a separator wherever a path goes, so a card path is
// split on it there before any name in it is looked at.
static bool _separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Lexical: "." stays, ".." stops at the root, doubled '/' count once.
std::string cardPathOf(const HostCard& card, const char* path) {
    std::vector<std::string> parts;
    std::string text = _separator(path[0]) ? std::string(path) : card.cwd + "/" + path;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = at;
        while (end < text.size() && !_separator(text[end])) end++;
        std::string part = text.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

// ---------------------------------------------------------------------------
// Space, as a test set it

enum : unsigned long long { LARGEST_CLUSTER = 32768 };  // FAT's biggest cluster
enum { OVERRIDE_NAME_LIMIT = 255 };

static int _fail(int error) {
    errno = error;
    return -1;
}

// A cluster size that gives both figures exactly, as a FAT volume would.
static unsigned long long _clusterFor(unsigned long long total, unsigned long long available) {
    unsigned long long cluster = LARGEST_CLUSTER;
    while (cluster > 1 && (total % cluster != 0 || available % cluster != 0)) cluster /= 2;
    return cluster;
}

int cardStatvfsOverride(const HostCard& card, struct statvfs* st) {
    if (card.statvfsFail) return _fail(EIO);
    unsigned long long cluster = _clusterFor(card.statvfsTotal, card.statvfsAvailable);
    memset(st, 0, sizeof(*st));
    st->f_bsize = cluster;
    st->f_frsize = cluster;
    st->f_blocks = card.statvfsTotal / cluster;
    st->f_bfree = card.statvfsAvailable / cluster;
    st->f_bavail = card.statvfsAvailable / cluster;
    st->f_namemax = OVERRIDE_NAME_LIMIT;
    return 0;
}

// ---------------------------------------------------------------------------
// Listings

// A FAT directory gives its entries in the order they were made; a host
// filesystem gives them in an order of its own (hashed on ext4), different
// from machine to machine. Byte order of the names stands in for it, so a
// card lists the same everywhere; "." and ".." come first.
//
// A listing holds a bounded window of names: each pass over the host's
// listing keeps the first names after the last one given, as many as fit, so
// that what a listing holds stays the same however large the directory is. A
// directory whose names fit (10,000 names of 100 characters do) is read once.
static constexpr size_t LISTING_CHUNK = 16 * 1024;
static constexpr size_t LISTING_CHUNKS = 64;  // 1 MiB of names, terminators included
static constexpr size_t LISTING_NAMES = 16384;
// The slots of a window that grows past this many names take their whole
// room at once, so that growing never holds two copies of them.
static constexpr size_t LISTING_GROWN_NAMES = 1024;
// When names that left the window stand in the way, an eighth of the room is
// made before the rest move down, so that moving them stays rare.
static constexpr size_t LISTING_HEADROOM = LISTING_CHUNKS * LISTING_CHUNK / 8;

using Slot = hostDIR::Slot;

static int _dotRank(const char* name) {
    if (name[0] != '.') return 2;
    if (name[1] == '\0') return 0;
    return name[1] == '.' && name[2] == '\0' ? 1 : 2;
}

// The listing's order.
static bool _before(const char* a, const char* b) {
    int rankA = _dotRank(a), rankB = _dotRank(b);
    if (rankA != rankB) return rankA < rankB;
    return strcmp(a, b) < 0;
}

static char* _at(const hostDIR* dir, size_t place) {
    return dir->chunks[place / LISTING_CHUNK].get() + place % LISTING_CHUNK;
}

static const char* _nameOf(const hostDIR* dir, const Slot& slot) {
    return _at(dir, slot.offset);
}

// Where `size` bytes go when the free room starts at `place`: there, or at
// the start of the next chunk.
static size_t _placeFor(size_t place, size_t size) {
    if (place % LISTING_CHUNK + size <= LISTING_CHUNK) return place;
    return (place / LISTING_CHUNK + 1) * LISTING_CHUNK;
}

struct SlotsByName {
    const hostDIR* dir;
    bool operator()(const Slot& a, const Slot& b) const {
        return _before(_nameOf(dir, a), _nameOf(dir, b));
    }
};

// One pass: the window is a max-heap of slots; every name before `bound` that
// the pass has met is in it, and `bound` is the first name it left out.
struct ListingPass {
    hostDIR* dir;
    size_t held = 0;  // bytes of the names in the window
    bool bounded = false;
    std::string bound;
};

static bool _admissible(const ListingPass& pass, const char* name) {
    return !pass.bounded || _before(name, pass.bound.c_str());
}

static void _leaveOut(ListingPass* pass, const char* name) {
    if (!_admissible(*pass, name)) return;
    pass->bound = name;
    pass->bounded = true;
}

static void _evictLast(ListingPass* pass) {
    std::vector<Slot>& slots = pass->dir->slots;
    std::pop_heap(slots.begin(), slots.end(), SlotsByName{pass->dir});
    _leaveOut(pass, _nameOf(pass->dir, slots.back()));
    pass->held -= slots.back().length + 1u;
    slots.pop_back();
}

// The names that stay move down over those that left, in place: a name
// never moves past where it was, so nothing is overwritten before it moves.
static void _compact(ListingPass* pass) {
    hostDIR* dir = pass->dir;
    std::sort(dir->slots.begin(), dir->slots.end(),
              [](const Slot& a, const Slot& b) { return a.offset < b.offset; });
    size_t place = 0;
    for (Slot& slot : dir->slots) {
        place = _placeFor(place, slot.length + 1u);
        memmove(_at(dir, place), _nameOf(dir, slot), slot.length + 1u);
        slot.offset = static_cast<uint32_t>(place);
        place += slot.length + 1u;
    }
    dir->end = place;
    dir->chunks.resize((place + LISTING_CHUNK - 1) / LISTING_CHUNK);
    std::make_heap(dir->slots.begin(), dir->slots.end(), SlotsByName{dir});
}

static bool _fits(const hostDIR* dir, size_t size) {
    return _placeFor(dir->end, size) + size <= LISTING_CHUNKS * LISTING_CHUNK;
}

static void _makeRoom(ListingPass* pass, size_t size) {
    if (_fits(pass->dir, size)) return;
    while (!pass->dir->slots.empty() &&
           pass->held + size > LISTING_CHUNKS * LISTING_CHUNK - LISTING_HEADROOM)
        _evictLast(pass);
    _compact(pass);
}

// A new chunk is taken only while the names that left fill less than the
// names held (and less than a chunk), so a large directory, whose window
// keeps changing, holds no more than a small one whose window is as full.
static void _append(ListingPass* pass, const char* name, unsigned char type, size_t length) {
    hostDIR* dir = pass->dir;
    size_t place = _placeFor(dir->end, length + 1);
    if (place / LISTING_CHUNK >= dir->chunks.size() &&
        dir->end - pass->held >= std::max(pass->held, LISTING_CHUNK)) {
        _compact(pass);
        place = _placeFor(dir->end, length + 1);
    }
    while (dir->chunks.size() <= place / LISTING_CHUNK)
        dir->chunks.emplace_back(new char[LISTING_CHUNK]);
    memcpy(_at(dir, place), name, length + 1);
    dir->end = place + length + 1;
    pass->held += length + 1;
    if (dir->slots.size() >= LISTING_GROWN_NAMES) dir->slots.reserve(LISTING_NAMES + 1);
    dir->slots.push_back({static_cast<uint32_t>(place), static_cast<uint16_t>(length), type});
    std::push_heap(dir->slots.begin(), dir->slots.end(), SlotsByName{dir});
}

static void _offer(ListingPass* pass, const char* name, unsigned char type) {
    if (!_admissible(*pass, name)) return;
    size_t length = strlen(name);
    _makeRoom(pass, length + 1);
    if (!_admissible(*pass, name)) return;
    _append(pass, name, type, length);
    if (pass->dir->slots.size() > LISTING_NAMES) _evictLast(pass);
}

// A change made in the same tick of the file system's clock as the last one
// leaves the directory's times as they were: a window read less than this
// after the directory last changed is not kept (FAT's clock ticks in 2 s).
static constexpr long long STAMP_SETTLED_NS = 3'000'000'000LL;

static long long _nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

static bool _settled(const hostDIR::Stamp& stamp) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long at = _nanoseconds(now);
    return stamp.modified < at - STAMP_SETTLED_NS && stamp.changed < at - STAMP_SETTLED_NS;
}

// Each pass notes the directory's state: a window is trusted only while
// every pass of its listing found the same, settled state.
static void _noteStamp(hostDIR* dir) {
    hostDIR::Stamp now;
    bool known = cardListingStamp(dir, &now);
    if (!dir->stamped) {
        dir->stamp = now;
        dir->stamped = true;
        dir->trusted = known && _settled(now);
    } else if (!known || !(now == dir->stamp)) {
        dir->trusted = false;
    }
}

// The next window: the first names after `last`, in order.
namespace {
struct WindowRead {
    hostDIR* dir;
    ListingPass* pass;
};
}  // namespace

static void _nameMet(void* context, const char* name, unsigned char type) {
    const WindowRead* read = static_cast<const WindowRead*>(context);
    if (read->dir->started && !_before(read->dir->last.c_str(), name)) return;
    _offer(read->pass, name, type);
}

static void _readNames(hostDIR* dir) {
    int saved = errno;
    _noteStamp(dir);
    dir->pending = false;
    dir->windowStart = dir->given;
    dir->windowLast = dir->last;
    dir->windowStarted = dir->started;
    dir->end = 0;
    dir->slots.clear();
    ListingPass pass = {dir, 0, false, {}};
    WindowRead read = {dir, &pass};
    cardListNames(dir, _nameMet, &read);
    std::sort(dir->slots.begin(), dir->slots.end(), SlotsByName{dir});
    dir->nextName = 0;
    dir->complete = !pass.bounded;
    errno = saved;
}

// The window of the listing closed last, with what the directory was when it
// was read: a listing of the same, unchanged directory takes it over instead
// of reading the directory again (the browser's next page, at any depth).
struct KeptWindow {
    bool held = false;
    std::string cardPath;
    const HostCard* card = nullptr;
    hostDIR::Stamp stamp;
    long windowStart = 0;
    std::string windowLast;
    bool windowStarted = false;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t end = 0;
    std::vector<Slot> slots;
    bool complete = false;
};
static KeptWindow kept;

// A place told is the window's directory state, numbered, and the count of
// names given before it: only the state numbered last is known, so a place
// from before any change of the directory finds nothing.
static uint32_t stampSerial = 0;
static hostDIR::Stamp stampNumbered;
static std::string stampPath;

// A place is the number in the high half of a long and the count in the low
// half. Windows' long has 32 bits: there the number takes 11 (the sign bit
// left clear) and the count 20, and a listing past a million names tells no
// place.
#if LONG_MAX > 0x7FFFFFFFL
static constexpr int COUNT_BITS = 32;
static constexpr uint32_t LAST_SERIAL = UINT32_MAX;
#else
static constexpr int COUNT_BITS = 20;
static constexpr uint32_t LAST_SERIAL = (1u << (31 - COUNT_BITS)) - 1;
#endif
static constexpr unsigned long COUNT_MASK = (1ul << (COUNT_BITS - 1) << 1) - 1;

static uint32_t _numberOf(const hostDIR* dir) {
    std::string path = dir->card->directory + '\n' + dir->cardPath;
    if (stampSerial == 0 || !(dir->stamp == stampNumbered) || path != stampPath) {
        stampSerial = stampSerial == LAST_SERIAL ? 1 : stampSerial + 1;
        stampNumbered = dir->stamp;
        stampPath = path;
    }
    return stampSerial;
}

static void _swapWindow(hostDIR* dir) {
    std::swap(dir->windowStart, kept.windowStart);
    std::swap(dir->windowLast, kept.windowLast);
    std::swap(dir->windowStarted, kept.windowStarted);
    std::swap(dir->chunks, kept.chunks);
    std::swap(dir->end, kept.end);
    std::swap(dir->slots, kept.slots);
    std::swap(dir->complete, kept.complete);
}

// Takes the kept window when it is this directory's, unchanged and settled,
// and holds the name `given`.
static bool _adoptKept(hostDIR* dir, long given) {
    if (!kept.held || kept.card != dir->card || kept.cardPath != dir->cardPath) return false;
    hostDIR::Stamp now;
    if (!cardListingStamp(dir, &now) || !(now == kept.stamp) || !_settled(now)) return false;
    long count = static_cast<long>(kept.slots.size());
    if (given < kept.windowStart || given > kept.windowStart + count) return false;
    if (given == kept.windowStart + count && !kept.complete) return false;
    _swapWindow(dir);
    kept.held = false;
    dir->stamp = now;
    dir->stamped = true;
    dir->trusted = true;
    dir->pending = false;
    return true;
}

// Puts the listing just before name `given` of its window.
static void _placeIn(hostDIR* dir, long given) {
    dir->nextName = static_cast<size_t>(given - dir->windowStart);
    dir->given = given;
    if (dir->nextName > 0) {
        dir->last = _nameOf(dir, dir->slots[dir->nextName - 1]);
        dir->started = true;
    } else {
        dir->last = dir->windowLast;
        dir->started = dir->windowStarted;
    }
}

static void _startListing(hostDIR* dir) {
    dir->started = false;
    dir->given = 0;
    dir->last.clear();
    if (_adoptKept(dir, 0)) {
        _placeIn(dir, 0);
        return;
    }
    _readNames(dir);
}

void cardRewinddir(hostDIR* dir) {
    dir->stale = false;
    _startListing(dir);
}

long cardTelldir(hostDIR* dir) {
    if (dir->pending) _startListing(dir);
    if (dir->stale || !dir->trusted) return 0;  // a place no seekdir finds
    if (static_cast<unsigned long>(dir->given) > COUNT_MASK) return 0;
    return static_cast<long>(static_cast<unsigned long>(_numberOf(dir)) << COUNT_BITS |
                             static_cast<unsigned long>(dir->given));
}

// A place of this directory as it still is: the listing goes on from there,
// through the kept window when it holds the place, else by reading windows
// from the start. Any other place ends the listing.
void cardSeekdir(hostDIR* dir, long place) {
    uint32_t number = static_cast<uint32_t>(static_cast<unsigned long>(place) >> COUNT_BITS);
    long given = static_cast<long>(static_cast<unsigned long>(place) & COUNT_MASK);
    dir->stale = true;
    if (number == 0 || number != stampSerial) return;
    hostDIR::Stamp now;
    if (!cardListingStamp(dir, &now) || !(now == stampNumbered) || !_settled(now)) return;
    std::string path = dir->card->directory + '\n' + dir->cardPath;
    if (path != stampPath) return;
    if (dir->pending || given < dir->windowStart) {
        dir->started = false;
        dir->given = 0;
        dir->last.clear();
        if (!_adoptKept(dir, given)) _readNames(dir);
    }
    while (given > dir->windowStart + static_cast<long>(dir->slots.size())) {
        if (dir->complete || dir->slots.empty()) return;
        _placeIn(dir, dir->windowStart + static_cast<long>(dir->slots.size()));
        _readNames(dir);
    }
    if (!dir->trusted || !(dir->stamp == now)) return;
    _placeIn(dir, given);
    dir->stale = false;
}

// The window of a trusted listing is kept for the next listing of its directory.
int cardClosedir(hostDIR* dir) {
    if (!dir->pending && !dir->stale && dir->trusted) {
        _swapWindow(dir);
        kept.held = true;
        kept.card = dir->card;
        kept.cardPath = dir->cardPath;
        kept.stamp = dir->stamp;
    }
    return cardCloseListing(dir);
}

struct dirent* cardReaddir(hostDIR* dir) {
    if (dir->stale) return nullptr;
    if (dir->pending) _startListing(dir);
    if (dir->nextName >= dir->slots.size()) {
        if (dir->complete) return nullptr;
        _readNames(dir);
        if (dir->slots.empty()) return nullptr;
    }
    const Slot& slot = dir->slots[dir->nextName++];
    const char* name = _nameOf(dir, slot);
    dir->last = name;
    dir->started = true;
    dir->given++;
    dir->entry.d_ino = static_cast<ino_t>(dir->given);
#ifndef _WIN32
    dir->entry.d_off = static_cast<off_t>(dir->given);
    dir->entry.d_reclen = sizeof(dir->entry);
#endif
    snprintf(dir->entry.d_name, sizeof(dir->entry.d_name), "%s", name);
    // A link is given as a link and a FIFO as a FIFO, never as what it may
    // lead to, so that neither a walk nor a deletion goes through it and
    // nothing opens what is no file.
    dir->entry.d_type = slot.type != DT_UNKNOWN ? slot.type : cardEntryType(dir, name);
    return &dir->entry;
}
