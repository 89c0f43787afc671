// Directories: walking their slots, long-name runs, adding and erasing
// entries.
#include "fat_internal.h"

enum { MAX_ALIAS_TAIL = 999999, LFN_UNIT_ROOM = LFN_MAX_ENTRIES * LFN_CHARS_PER_ENTRY };

// Where the 13 UTF-16 units of a long-name slot sit.
static const uint8_t LFN_UNIT_OFFSETS[LFN_CHARS_PER_ENTRY] = {1,  3,  5,  7,  9,  14, 16,
                                                              18, 20, 22, 24, 28, 30};

uint32_t entryCluster(const FatVolume* volume, const uint8_t* raw) {
    uint32_t low = readLe16(raw + DIR_CLUSTER_LOW);
    return volume->type == 32 ? low | (uint32_t)readLe16(raw + DIR_CLUSTER_HIGH) << 16 : low;
}

void setEntryCluster(uint8_t* raw, uint32_t cluster) {
    writeLe16(raw + DIR_CLUSTER_LOW, (uint16_t)cluster);
    writeLe16(raw + DIR_CLUSTER_HIGH, (uint16_t)(cluster >> 16));
}

static bool _fixedRoot(const FatVolume* volume, uint32_t dir) {
    return dir == ROOT_DIR && volume->type == 16;
}

void dirStart(FatVolume* volume, uint32_t dir, DirCursor* cursor) {
    *cursor = {};
    cursor->dir = dir;
    if (!_fixedRoot(volume, dir)) cursor->cluster = dir == ROOT_DIR ? volume->rootCluster : dir;
}

// Moves the cursor's cluster to the one holding its index. At the chain's
// end the cursor keeps the last cluster, to which a new one can be linked.
static bool _reachCluster(FatVolume* volume, DirCursor* cursor, int* error) {
    uint32_t perCluster = volume->clusterBytes / DIR_ENTRY_SIZE;
    uint32_t target = cursor->index / perCluster;
    if (cursor->clusterIndex > target) {
        cursor->cluster = cursor->dir == ROOT_DIR ? volume->rootCluster : cursor->dir;
        cursor->clusterIndex = 0;
    }
    while (cursor->clusterIndex < target) {
        uint32_t next = 0;
        if ((*error = fatNext(volume, cursor->cluster, &next))) return false;
        if (!next) return false;
        cursor->cluster = next;
        cursor->clusterIndex++;
    }
    return fatValidCluster(volume, cursor->cluster) || (*error = EIO, false);
}

bool dirSlotPlace(FatVolume* volume, DirCursor* cursor, EntryPlace* place, int* error) {
    *error = 0;
    if (cursor->index >= DIR_MAX_ENTRIES) return false;
    uint32_t sectorIndex = cursor->index / DIR_ENTRIES_PER_SECTOR;
    place->offset = cursor->index % DIR_ENTRIES_PER_SECTOR * DIR_ENTRY_SIZE;
    if (_fixedRoot(volume, cursor->dir)) {
        if (sectorIndex >= volume->rootSectors) return false;
        place->sector = volume->rootStart + sectorIndex;
        return true;
    }
    if (!_reachCluster(volume, cursor, error)) return false;
    place->sector =
        fatClusterSector(volume, cursor->cluster) + sectorIndex % volume->sectorsPerCluster;
    return true;
}

// A run of long-name slots read so far, last part first.
struct LongRun {
    uint16_t units[LFN_UNIT_ROOM];
    int parts;     // slots the run announced
    int expected;  // order number of the next slot, 0 when the run is complete
    uint8_t checksum;
    uint32_t firstSlot;
    bool active;
};

static void _takeLongSlot(LongRun* run, const uint8_t* entry, uint32_t index) {
    uint8_t order = entry[LFN_ORDER] & LFN_ORDER_MASK;
    if (entry[LFN_ORDER] & LFN_LAST_FLAG) {
        run->active = order >= 1 && order <= LFN_MAX_ENTRIES;
        run->parts = order;
        run->expected = order;
        run->checksum = entry[LFN_CHECKSUM];
        run->firstSlot = index;
        if (!run->active) return;
    } else if (!run->active || order != run->expected || entry[LFN_CHECKSUM] != run->checksum) {
        run->active = false;
        return;
    }
    uint16_t* units = run->units + (order - 1) * LFN_CHARS_PER_ENTRY;
    for (int i = 0; i < LFN_CHARS_PER_ENTRY; i++) units[i] = readLe16(entry + LFN_UNIT_OFFSETS[i]);
    run->expected--;
}

static bool _longName(const LongRun* run, const uint8_t* entry, char out[FAT_NAME_BYTES]) {
    if (!run->active || run->expected != 0 || shortNameChecksum(entry) != run->checksum)
        return false;
    int length = 0;
    int room = run->parts * LFN_CHARS_PER_ENTRY;
    while (length < room && length < LFN_MAX_CHARS && run->units[length] != 0) length++;
    if (length == 0) return false;
    unitsToName(run->units, length, out);
    return true;
}

static void _fillRecord(FatVolume* volume, const LongRun* run, const uint8_t* entry,
                        const DirCursor* cursor, const EntryPlace& place, DirRecord* record) {
    memcpy(record->raw, entry, DIR_ENTRY_SIZE);
    shortNameText(entry, record->shortName);
    bool hasLong = _longName(run, entry, record->name);
    if (!hasLong) strcpy(record->name, record->shortName);
    record->firstSlot = hasLong ? run->firstSlot : cursor->index;
    record->slot = cursor->index;
    record->place = place;
    uint32_t cluster = entryCluster(volume, entry);
    if ((entry[DIR_ATTR] & ATTR_DIRECTORY) && volume->type == 32 && cluster == volume->rootCluster)
        cluster = ROOT_DIR;
    record->cluster = cluster;
}

int dirNext(FatVolume* volume, DirCursor* cursor, DirRecord* record) {
    LongRun run;
    run.active = false;
    // The sector of the previous slot, while the next one lies in it: a long
    // name's slots mostly share one, and nothing touches the cache between
    // them (a cluster's chain is followed only at a sector's start).
    const uint8_t* data = nullptr;
    EntryPlace place = {};
    while (!cursor->atEnd) {
        if (data && cursor->index % DIR_ENTRIES_PER_SECTOR != 0) {
            place.offset = cursor->index % DIR_ENTRIES_PER_SECTOR * DIR_ENTRY_SIZE;
        } else {
            int error = 0;
            if (!dirSlotPlace(volume, cursor, &place, &error)) {
                if (error) return error;
                break;
            }
            data = cacheRead(volume, place.sector);
            if (!data) return EIO;
        }
        const uint8_t* entry = data + place.offset;
        if (entry[0] == ENTRY_END) break;
        if (entry[0] == ENTRY_FREE) {
            run.active = false;
        } else if ((entry[DIR_ATTR] & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME) {
            _takeLongSlot(&run, entry, cursor->index);
        } else if (entry[DIR_ATTR] & ATTR_VOLUME_ID) {
            run.active = false;
        } else {
            _fillRecord(volume, &run, entry, cursor, place, record);
            cursor->index++;
            return 0;
        }
        cursor->index++;
    }
    cursor->atEnd = true;
    return ENOENT;
}

static bool _matches(const DirRecord* record, const char* name) {
    return namesEqual(record->name, name) || namesEqual(record->shortName, name);
}

// The same name looked up again, or one just listed, with nothing written
// since finds the same entry: a file's details open it several times, deep
// in a large folder, and the browser opens the entries of the page it listed.
static FindHint* _hint(FatVolume* volume, uint32_t dir, const char* name) {
    for (FindHint& hint : volume->hints) {
        if (hint.valid && hint.changes == volume->changes && hint.dir == dir &&
            strcmp(hint.name, name) == 0)
            return &hint;
    }
    return nullptr;
}

static void _remember(FatVolume* volume, uint32_t dir, const char* name, const DirCursor& before) {
    if (strlen(name) >= sizeof volume->hints[0].name) return;
    FindHint& hint = volume->hints[volume->nextHint++ % FIND_HINTS];
    hint.changes = volume->changes;
    hint.dir = dir;
    hint.before = before;
    hint.valid = true;
    strcpy(hint.name, name);
}

int dirList(FatVolume* volume, DirCursor* cursor, DirRecord* record) {
    DirCursor before = *cursor;
    int error = dirNext(volume, cursor, record);
    if (error == 0) _remember(volume, cursor->dir, record->name, before);
    return error;
}

int dirFind(FatVolume* volume, uint32_t dir, const char* name, DirRecord* record) {
    if (FindHint* hint = _hint(volume, dir, name)) {
        DirCursor cursor = hint->before;
        if (dirNext(volume, &cursor, record) == 0 && _matches(record, name)) return 0;
        hint->valid = false;
    }
    DirCursor cursor;
    dirStart(volume, dir, &cursor);
    int error;
    for (;;) {
        DirCursor before = cursor;
        if ((error = dirNext(volume, &cursor, record)) != 0) break;
        if (_matches(record, name)) {
            _remember(volume, dir, name, before);
            return 0;
        }
    }
    return error;
}

// ---------------------------------------------------------------------------
// Adding and erasing

// Whether any entry of the directory, live or label, has this short name.
static int _shortNameTaken(FatVolume* volume, uint32_t dir, const uint8_t* shortName, bool* taken) {
    DirCursor cursor;
    dirStart(volume, dir, &cursor);
    *taken = false;
    for (;; cursor.index++) {
        EntryPlace place;
        int error = 0;
        if (!dirSlotPlace(volume, &cursor, &place, &error)) return error;
        const uint8_t* data = cacheRead(volume, place.sector);
        if (!data) return EIO;
        const uint8_t* entry = data + place.offset;
        if (entry[0] == ENTRY_END) return 0;
        if (entry[0] == ENTRY_FREE || (entry[DIR_ATTR] & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME)
            continue;
        if (memcmp(entry, shortName, SHORT_NAME_LENGTH) == 0) {
            *taken = true;
            return 0;
        }
    }
}

// The basis itself when nothing was lost and it is free, else BASIS~N.
static int _chooseAlias(FatVolume* volume, uint32_t dir, const char* name,
                        uint8_t alias[SHORT_NAME_LENGTH]) {
    uint8_t basis[SHORT_NAME_LENGTH];
    bool lossy = aliasBasis(name, basis);
    bool taken = true;
    int error = 0;
    if (!lossy) {
        memcpy(alias, basis, SHORT_NAME_LENGTH);
        if ((error = _shortNameTaken(volume, dir, alias, &taken))) return error;
    }
    for (uint32_t tail = 1; taken; tail++) {
        if (tail > MAX_ALIAS_TAIL) return EEXIST;
        aliasWithTail(basis, tail, alias);
        if ((error = _shortNameTaken(volume, dir, alias, &taken))) return error;
    }
    return 0;
}

// The first index of `needed` free slots in a row, growing the directory by
// a zeroed cluster when it has none.
static int _findFreeRun(FatVolume* volume, uint32_t dir, uint32_t needed, uint32_t* start) {
    DirCursor cursor;
    dirStart(volume, dir, &cursor);
    uint32_t run = 0;
    while (run < needed) {
        EntryPlace place;
        int error = 0;
        if (!dirSlotPlace(volume, &cursor, &place, &error)) {
            if (error) return error;
            if (_fixedRoot(volume, dir) || cursor.index >= DIR_MAX_ENTRIES) return ENOSPC;
            uint32_t added = 0;
            if ((error = fatAllocate(volume, cursor.cluster, true, &added))) return error;
            continue;
        }
        const uint8_t* data = cacheRead(volume, place.sector);
        if (!data) return EIO;
        uint8_t first = data[place.offset];
        if (first == ENTRY_FREE || first == ENTRY_END) {
            if (run++ == 0) *start = cursor.index;
        } else {
            run = 0;
        }
        cursor.index++;
    }
    return 0;
}

static uint8_t* _slotForWrite(FatVolume* volume, DirCursor* cursor, uint32_t index,
                              EntryPlace* place) {
    cursor->index = index;
    int error = 0;
    if (!dirSlotPlace(volume, cursor, place, &error)) return nullptr;
    uint8_t* data = cacheWrite(volume, place->sector, RANK_ENTRY);
    return data ? data + place->offset : nullptr;
}

static void _fillLongSlot(uint8_t* entry, const uint16_t* units, int count, int part, int parts,
                          uint8_t checksum) {
    memset(entry, 0, DIR_ENTRY_SIZE);
    entry[LFN_ORDER] = (uint8_t)(part | (part == parts ? LFN_LAST_FLAG : 0));
    entry[DIR_ATTR] = ATTR_LONG_NAME;
    entry[LFN_CHECKSUM] = checksum;
    for (int i = 0; i < LFN_CHARS_PER_ENTRY; i++) {
        int at = (part - 1) * LFN_CHARS_PER_ENTRY + i;
        // The name ends with one 0x0000 unit when it leaves room; 0xFFFF pads.
        uint16_t unit = at < count ? units[at] : at == count ? 0x0000 : 0xFFFF;
        writeLe16(entry + LFN_UNIT_OFFSETS[i], unit);
    }
}

static void _fillShortEntry(uint8_t* entry, const uint8_t* alias, uint8_t attr, uint32_t cluster,
                            uint32_t size) {
    memset(entry, 0, DIR_ENTRY_SIZE);
    memcpy(entry + DIR_NAME, alias, SHORT_NAME_LENGTH);
    entry[DIR_ATTR] = attr;
    uint32_t now = fatNow();
    writeLe16(entry + DIR_CREATE_TIME, (uint16_t)now);
    writeLe16(entry + DIR_CREATE_DATE, (uint16_t)(now >> 16));
    writeLe16(entry + DIR_ACCESS_DATE, (uint16_t)(now >> 16));
    writeLe16(entry + DIR_WRITE_TIME, (uint16_t)now);
    writeLe16(entry + DIR_WRITE_DATE, (uint16_t)(now >> 16));
    setEntryCluster(entry, cluster);
    writeLe32(entry + DIR_SIZE, size);
}

int dirAdd(FatVolume* volume, uint32_t dir, const char* name, uint8_t attr, uint32_t cluster,
           uint32_t size, DirRecord* record) {
    uint16_t units[LFN_MAX_CHARS];
    int count = 0;
    int error = nameToUnits(name, units, &count);
    if (error) return error;
    uint8_t alias[SHORT_NAME_LENGTH];
    int parts = 0;
    if (!exactShortName(name, alias)) {
        if ((error = _chooseAlias(volume, dir, name, alias))) return error;
        parts = (count + LFN_CHARS_PER_ENTRY - 1) / LFN_CHARS_PER_ENTRY;
    }
    uint32_t start = 0;
    if ((error = _findFreeRun(volume, dir, (uint32_t)parts + 1, &start))) return error;
    uint8_t checksum = shortNameChecksum(alias);
    DirCursor cursor;
    dirStart(volume, dir, &cursor);
    EntryPlace place;
    for (int part = parts; part >= 1; part--) {
        uint8_t* entry = _slotForWrite(volume, &cursor, start + (uint32_t)(parts - part), &place);
        if (!entry) return EIO;
        _fillLongSlot(entry, units, count, part, parts, checksum);
    }
    uint8_t* entry = _slotForWrite(volume, &cursor, start + (uint32_t)parts, &place);
    if (!entry) return EIO;
    _fillShortEntry(entry, alias, attr, cluster, size);
    LongRun none;
    none.active = false;
    _fillRecord(volume, &none, entry, &cursor, place, record);
    if (parts) strcpy(record->name, name);
    record->firstSlot = start;
    return 0;
}

int dirErase(FatVolume* volume, uint32_t dir, const DirRecord* record) {
    DirCursor cursor;
    dirStart(volume, dir, &cursor);
    for (uint32_t index = record->firstSlot; index <= record->slot; index++) {
        EntryPlace place;
        uint8_t* entry = _slotForWrite(volume, &cursor, index, &place);
        if (!entry) return EIO;
        entry[0] = ENTRY_FREE;
    }
    return 0;
}
