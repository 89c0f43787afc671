// DLDI areas: a 128-byte header naming the driver's sections and entry
// points by address, then the driver. Moving a driver fixes those addresses
// by the distance moved, as its fix-up flags ask.
#include "dldi.h"

#include <stddef.h>

enum {
    DLDI_MAGIC = 0xBF8DA5ED,
    DLDI_HEADER_SIZE = 0x80,
    DLDI_ROOM_LOG2 = 14,  // a working copy of up to 16 KiB
    DLDI_MAX_LOG2 = 20,

    FIX_ALL = 0x01,
    FIX_GLUE = 0x02,
    FIX_GOT = 0x04,
    FIX_BSS = 0x08,
};

typedef struct {
    uint32_t magic;
    char signature[8];  // " Chishm\0"
    uint8_t version;
    uint8_t driverSize;  // log2 of the driver's bytes, .bss included
    uint8_t fixFlags;
    uint8_t allocatedSize;  // log2 of the room of the area that holds it
    char name[48];
    uint32_t dataStart, dataEnd, glueStart, glueEnd, gotStart, gotEnd, bssStart, bssEnd;
    char ioType[4];
    uint32_t features;
    uint32_t startup, isInserted, readSectors, writeSectors, clearStatus, shutdown;
} DldiHeader;

_Static_assert(sizeof(DldiHeader) == DLDI_HEADER_SIZE, "a DLDI header is 128 bytes");

typedef bool (*DldiCall)(void);
typedef bool (*DldiRead)(uint32_t sector, uint32_t count, void* buffer);

// The area in this program's image, which loaders look for and patch. It is
// not moved at start-up (see forwarder.ld), so its addresses stay theirs.
extern uint8_t dldiArea[];
// The built-in driver as built, to tell it from one a loader put in the area.
extern uint8_t dldiBuiltIn[];
extern uint32_t dldiBuiltInSize;

static uint8_t driver[1 << DLDI_ROOM_LOG2] __attribute__((aligned(4)));
static bool patchedIn;
static char name[sizeof(((DldiHeader*)0)->name) + 1] = "none";

static bool _isArea(const uint8_t* area) {
    static const char signature[8] = " Chishm";
    const DldiHeader* h = (const DldiHeader*)area;
    if (h->magic != DLDI_MAGIC) return false;
    for (int i = 0; i < 8; i++)
        if (h->signature[i] != signature[i]) return false;
    return true;
}

static void _fixWords(uint8_t* base, uint32_t from, uint32_t to, uint32_t oldBase, uint32_t length,
                      uint32_t distance) {
    for (uint32_t at = from & ~3u; at + 4 <= to; at += 4) {
        uint32_t* word = (uint32_t*)(base + at);
        if (*word >= oldBase && *word - oldBase < length) *word += distance;
    }
}

static void _fixHeader(DldiHeader* h, uint32_t oldBase, uint32_t length, uint32_t distance) {
    uint32_t* fields[] = {&h->dataStart,   &h->dataEnd,    &h->glueStart,   &h->glueEnd,
                          &h->gotStart,    &h->gotEnd,     &h->bssStart,    &h->bssEnd,
                          &h->startup,     &h->isInserted, &h->readSectors, &h->writeSectors,
                          &h->clearStatus, &h->shutdown};
    for (unsigned i = 0; i < sizeof(fields) / sizeof(fields[0]); i++)
        if (*fields[i] >= oldBase && *fields[i] - oldBase <= length) *fields[i] += distance;
}

// A section's words; one that the header places outside the driver's copied
// bytes has nothing there to fix.
static void _fixSection(uint8_t* base, uint32_t start, uint32_t end, uint32_t oldBase,
                        uint32_t data, uint32_t length, uint32_t distance) {
    if (start < oldBase || end < start || end - oldBase > data) return;
    _fixWords(base, start - oldBase, end - oldBase, oldBase, length, distance);
}

// What keeps the driver of `h` out of a room of 2^roomLog2 bytes;
// DLDI_STARTED when nothing does.
static DldiStart _unusable(const DldiHeader* h, uint8_t roomLog2) {
    if (h->driverSize > DLDI_MAX_LOG2 || h->driverSize > roomLog2) return DLDI_TOO_LARGE;
    const uint32_t data = h->dataEnd - h->dataStart;
    if (data > 1u << h->driverSize) return DLDI_SMALLER_THAN_CODE;
    if (data < DLDI_HEADER_SIZE) return DLDI_NO_CODE;
    return DLDI_STARTED;
}

// Copies the driver of the area `from` into the area `to` (of 2^roomLog2
// bytes) and fixes it for its new place; `to` keeps its own room byte.
static bool _move(uint8_t* to, uint8_t roomLog2, const uint8_t* from) {
    const DldiHeader* h = (const DldiHeader*)from;
    if (_unusable(h, roomLog2) != DLDI_STARTED) return false;
    const uint32_t oldBase = h->dataStart, length = 1u << h->driverSize;
    const uint32_t data = h->dataEnd - h->dataStart, flags = h->fixFlags;
    for (uint32_t i = 0; i < data; i++) to[i] = from[i];
    const uint32_t distance = (uint32_t)to - oldBase;
    DldiHeader* moved = (DldiHeader*)to;
    moved->allocatedSize = roomLog2;
    if (flags & FIX_ALL) _fixWords(to, DLDI_HEADER_SIZE, data, oldBase, length, distance);
    if (flags & FIX_GLUE)
        _fixSection(to, h->glueStart, h->glueEnd, oldBase, data, length, distance);
    if (flags & FIX_GOT) _fixSection(to, h->gotStart, h->gotEnd, oldBase, data, length, distance);
    if (flags & FIX_BSS)
        for (uint32_t at = h->bssStart - oldBase; at < h->bssEnd - oldBase && at < length; at++)
            to[at] = 0;
    _fixHeader(moved, oldBase, length, distance);
    return true;
}

// Whether the area holds the built-in driver byte for byte, name and code,
// but for the room byte, which the area sets. Its link address says
// nothing: a loader may relocate its own driver to the built-in's base.
static bool _holdsBuiltIn(const uint8_t* area) {
    for (uint32_t i = 0; i < dldiBuiltInSize; i++)
        if (i != offsetof(DldiHeader, allocatedSize) && area[i] != dldiBuiltIn[i]) return false;
    return true;
}

// Loading a game may overwrite the area, so what it says is kept.
static void _keepFacts(const DldiHeader* area) {
    patchedIn = !_holdsBuiltIn((const uint8_t*)area);
    for (unsigned i = 0; i < sizeof(area->name); i++) name[i] = area->name[i];
}

// Takes the area's driver into the working copy.
static DldiStart _takeIn(void) {
    if (!_isArea(dldiArea)) return DLDI_NO_AREA;
    _keepFacts((const DldiHeader*)dldiArea);
    const DldiStart why = _unusable((const DldiHeader*)dldiArea, DLDI_ROOM_LOG2);
    if (why != DLDI_STARTED) return why;
    _move(driver, DLDI_ROOM_LOG2, dldiArea);
    return DLDI_STARTED;
}

DldiStart dldiStart(void) {
    const DldiStart why = _takeIn();
    if (why != DLDI_STARTED) return why;
    const DldiHeader* h = (const DldiHeader*)driver;
    return ((DldiCall)h->startup)() && ((DldiCall)h->isInserted)() ? DLDI_STARTED : DLDI_NO_CARD;
}

bool dldiPatchedIn(void) {
    return patchedIn;
}

const char* dldiName(void) {
    return name;
}

bool dldiReadSector(uint32_t lba, void* buffer) {
    return ((DldiRead)((const DldiHeader*)driver)->readSectors)(lba, 1, buffer);
}

DldiPatch dldiPatch(uint8_t* binary, uint32_t size) {
    for (uint32_t at = 0; at + DLDI_HEADER_SIZE <= size; at += 4) {
        if (!_isArea(binary + at)) continue;
        DldiHeader* area = (DldiHeader*)(binary + at);
        if (area->allocatedSize < ((const DldiHeader*)driver)->driverSize ||
            area->allocatedSize > DLDI_MAX_LOG2 || at + (1u << area->allocatedSize) > size)
            return DLDI_PATCH_NO_ROOM;
        return _move(binary + at, area->allocatedSize, driver) ? DLDI_PATCH_DONE
                                                               : DLDI_PATCH_NO_ROOM;
    }
    return DLDI_PATCH_NOT_NEEDED;
}
