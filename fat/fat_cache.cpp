// The sector cache: the least recently used sector goes first, written back
// when it changed, after every changed sector of a lower rank. A sector of
// the first FAT is written to every copy.
#include "fat_internal.h"

void cacheReset(FatVolume* volume) {
    volume->changes++;
    volume->lastSlot = 0;
    for (CacheSlot& slot : volume->cache) {
        slot.sector = NO_SECTOR;
        slot.dirty = false;
        slot.lastUse = 0;
        slot.rank = RANK_DATA;
    }
}

static bool _inActiveFat(const FatVolume* volume, uint32_t sector, uint32_t* index) {
    uint32_t start = volume->fatStart + volume->activeFat * volume->fatSectors;
    if (sector < start || sector - start >= volume->fatSectors) return false;
    *index = sector - start;
    return true;
}

static bool _writeOut(FatVolume* volume, CacheSlot& slot) {
    if (!slot.dirty) return true;
    const BlockDevice& device = volume->device;
    uint32_t index = 0;
    if (volume->mirrored && _inActiveFat(volume, slot.sector, &index)) {
        for (uint32_t copy = 0; copy < volume->fatCount; copy++) {
            uint32_t sector = volume->fatStart + copy * volume->fatSectors + index;
            if (!device.writeSectors(device.context, sector, 1, slot.data)) return false;
        }
    } else if (!device.writeSectors(device.context, slot.sector, 1, slot.data)) {
        return false;
    }
    slot.dirty = false;
    return true;
}

// Every changed sector of rank `rank`, in sector order, so that a medium
// sees one sweep. A sector that cannot be written stays changed: a later
// flush tries again, and nothing of a higher rank goes before it.
static bool _writeRank(FatVolume* volume, uint8_t rank) {
    uint32_t after = 0;
    bool first = true;
    for (;;) {
        CacheSlot* lowest = nullptr;
        for (CacheSlot& slot : volume->cache) {
            bool pending = slot.dirty && slot.rank == rank && (first || slot.sector > after);
            if (pending && (!lowest || slot.sector < lowest->sector)) lowest = &slot;
        }
        if (!lowest) return true;
        if (!_writeOut(volume, *lowest)) return false;
        after = lowest->sector;
        first = false;
    }
}

static bool _writeBack(FatVolume* volume, CacheSlot& slot) {
    if (!slot.dirty) return true;
    for (uint8_t rank = RANK_DATA; rank < slot.rank; rank++) {
        if (!_writeRank(volume, rank)) return false;
    }
    return _writeOut(volume, slot);
}

static CacheSlot* _lookup(FatVolume* volume, uint32_t sector) {
    CacheSlot& last = volume->cache[volume->lastSlot];
    if (last.sector == sector) return &last;
    for (uint32_t i = 0; i < FAT_CACHE_SECTORS; i++) {
        if (volume->cache[i].sector == sector) {
            volume->lastSlot = i;
            return &volume->cache[i];
        }
    }
    return nullptr;
}

// An empty slot, or the least recently used one once written back.
static CacheSlot* _victim(FatVolume* volume) {
    CacheSlot* victim = &volume->cache[0];
    for (CacheSlot& slot : volume->cache) {
        if (slot.sector == NO_SECTOR) return &slot;
        if (slot.lastUse < victim->lastUse) victim = &slot;
    }
    if (!_writeBack(volume, *victim)) return nullptr;
    victim->sector = NO_SECTOR;
    return victim;
}

static CacheSlot* _take(FatVolume* volume, uint32_t sector, bool read) {
    CacheSlot* slot = _lookup(volume, sector);
    if (!slot) {
        slot = _victim(volume);
        if (!slot) return nullptr;
        if (read) {
            const BlockDevice& device = volume->device;
            if (!device.readSectors(device.context, sector, 1, slot->data)) return nullptr;
        }
        slot->sector = sector;
        slot->dirty = false;
        volume->lastSlot = (uint32_t)(slot - volume->cache);
    }
    slot->lastUse = ++volume->useClock;
    return slot;
}

uint8_t* cacheRead(FatVolume* volume, uint32_t sector) {
    CacheSlot* slot = _take(volume, sector, true);
    return slot ? slot->data : nullptr;
}

const uint8_t* cachePeek(FatVolume* volume, uint32_t sector, uint8_t* scratch) {
    if (CacheSlot* slot = _lookup(volume, sector)) return slot->data;
    const BlockDevice& device = volume->device;
    return device.readSectors(device.context, sector, 1, scratch) ? scratch : nullptr;
}

static void _mark(CacheSlot* slot, CacheRank rank) {
    if (!slot->dirty || slot->rank < rank) slot->rank = rank;
    slot->dirty = true;
}

uint8_t* cacheWrite(FatVolume* volume, uint32_t sector, CacheRank rank) {
    volume->changes++;
    CacheSlot* slot = _take(volume, sector, true);
    if (!slot) return nullptr;
    _mark(slot, rank);
    return slot->data;
}

uint8_t* cacheFresh(FatVolume* volume, uint32_t sector) {
    volume->changes++;
    CacheSlot* slot = _take(volume, sector, false);
    if (!slot) return nullptr;
    memset(slot->data, 0, sizeof slot->data);
    _mark(slot, RANK_DATA);
    return slot->data;
}

bool cacheZero(FatVolume* volume, uint32_t first, uint32_t count) {
    volume->changes++;
    static const uint32_t zeros[BLOCK_SECTOR_SIZE / 4] = {};
    const BlockDevice& device = volume->device;
    for (uint32_t i = 0; i < count; i++) {
        if (!device.writeSectors(device.context, first + i, 1, zeros)) return false;
        if (CacheSlot* slot = _lookup(volume, first + i)) {
            memset(slot->data, 0, sizeof slot->data);
            slot->dirty = false;
        }
    }
    return true;
}

bool cacheWriteBack(FatVolume* volume, uint32_t sector) {
    CacheSlot* slot = _lookup(volume, sector);
    return !slot || _writeBack(volume, *slot);
}

bool cacheFlush(FatVolume* volume) {
    for (uint8_t rank = RANK_DATA; rank < RANKS; rank++) {
        if (!_writeRank(volume, rank)) return false;
    }
    return true;
}
