// Files: open, read, write, seek, flush and close.
#include <stdlib.h>

#include "fat_internal.h"

static const uint32_t MAX_FILE_SIZE = 0xFFFFFFFF;

static FatFile* _noFile(int* error, int code) {
    *error = code;
    return nullptr;
}

// Another handle on the same entry: two may read, none may write beside it.
static bool _conflicts(const FatVolume* volume, const EntryPlace& place, int flags) {
    for (const FatFile* file = volume->openFiles; file; file = file->next) {
        bool same = file->place.sector == place.sector && file->place.offset == place.offset;
        if (same && ((flags | file->flags) & FAT_OPEN_WRITE)) return true;
    }
    return false;
}

// Cuts the file to nothing. Its entry reaches the medium before the chain is
// freed: a stop between them leaves lost clusters, never an entry pointing
// into free ones.
static int _truncate(FatVolume* volume, DirRecord* record) {
    uint32_t first = entryCluster(volume, record->raw);
    uint8_t* data = cacheWrite(volume, record->place.sector, RANK_ENTRY);
    if (!data) return EIO;
    uint8_t* entry = data + record->place.offset;
    setEntryCluster(entry, 0);
    writeLe32(entry + DIR_SIZE, 0);
    memcpy(record->raw, entry, DIR_ENTRY_SIZE);
    if (!first) return 0;
    if (!cacheWriteBack(volume, record->place.sector)) return EIO;
    return fatFreeChain(volume, first);
}

static int _openEntry(FatVolume* volume, PathTarget* target, int flags) {
    if (target->isRoot) return EISDIR;
    if (!target->found) {
        if (!(flags & FAT_OPEN_CREATE)) return ENOENT;
        return dirAdd(volume, target->parent, target->name, ATTR_ARCHIVE, 0, 0, &target->record);
    }
    const uint8_t* raw = target->record.raw;
    if (raw[DIR_ATTR] & ATTR_DIRECTORY) return EISDIR;
    if ((flags & FAT_OPEN_CREATE) && (flags & FAT_OPEN_EXCLUSIVE)) return EEXIST;
    if ((flags & FAT_OPEN_WRITE) && (raw[DIR_ATTR] & ATTR_READ_ONLY)) return EACCES;
    if (_conflicts(volume, target->record.place, flags)) return EBUSY;
    if ((flags & FAT_OPEN_WRITE) && (flags & FAT_OPEN_TRUNCATE))
        return _truncate(volume, &target->record);
    return 0;
}

FatFile* fatOpen(FatVolume* volume, const char* path, int flags, int* error) {
    if (!(flags & (FAT_OPEN_READ | FAT_OPEN_WRITE))) return _noFile(error, EINVAL);
    PathTarget target;
    if ((*error = pathResolve(volume, path, &target))) return nullptr;
    if ((*error = _openEntry(volume, &target, flags))) return nullptr;
    FatFile* file = (FatFile*)calloc(1, sizeof(FatFile));
    if (!file) return _noFile(error, ENOMEM);
    file->volume = volume;
    file->flags = flags;
    file->place = target.record.place;
    file->firstCluster = entryCluster(volume, target.record.raw);
    file->size = readLe32(target.record.raw + DIR_SIZE);
    // A new or cut entry reaches the medium at the latest when it closes.
    file->entryChanged = (flags & FAT_OPEN_WRITE) && (!target.found || (flags & FAT_OPEN_TRUNCATE));
    file->next = volume->openFiles;
    volume->openFiles = file;
    return file;
}

// The cluster holding byte `position`, walking on from the last one used;
// with grow, clusters are added at the chain's end.
static int _clusterAt(FatFile* file, uint32_t position, bool grow, uint32_t* cluster) {
    FatVolume* volume = file->volume;
    uint32_t index = position / volume->clusterBytes;
    int error = 0;
    if (!file->firstCluster) {
        if (!grow) return EIO;
        if ((error = fatAllocate(volume, 0, false, &file->firstCluster))) return error;
        file->entryChanged = true;
        file->cluster = 0;
    }
    if (!file->cluster || file->clusterIndex > index) {
        file->cluster = file->firstCluster;
        file->clusterIndex = 0;
    }
    while (file->clusterIndex < index) {
        uint32_t next = 0;
        if ((error = fatNext(volume, file->cluster, &next))) return error;
        if (!next && !grow) return EIO;  // the chain is shorter than the size says
        if (!next && (error = fatAllocate(volume, file->cluster, false, &next))) return error;
        file->cluster = next;
        file->clusterIndex++;
    }
    *cluster = file->cluster;
    return 0;
}

static uint32_t _sectorAt(const FatFile* file, uint32_t cluster, uint32_t position) {
    const FatVolume* volume = file->volume;
    return fatClusterSector(volume, cluster) + position % volume->clusterBytes / BLOCK_SECTOR_SIZE;
}

// Whole sectors move between the medium and the caller's buffer in runs, one
// command a run, without a copy through the cache: consecutive sectors of
// the cluster at the position and of the clusters that follow it on the
// medium. A run stays within what a driver takes in one command.
enum : uint32_t { RUN_SECTORS_MAX = 128 };

static bool _aligned(const void* p) {
    return ((uintptr_t)p & 3) == 0;
}

// How many of the `wanted` whole sectors from the position lie in a row on
// the medium, from `cluster` on; with grow, clusters a write needs are added.
static int _runLength(FatFile* file, uint32_t cluster, uint32_t wanted, bool grow,
                      uint32_t* length) {
    FatVolume* volume = file->volume;
    const uint32_t perCluster = volume->sectorsPerCluster;
    uint32_t run = perCluster - file->position % volume->clusterBytes / BLOCK_SECTOR_SIZE;
    if (wanted > RUN_SECTORS_MAX) wanted = RUN_SECTORS_MAX;
    uint32_t last = cluster;
    while (run < wanted) {
        uint32_t next = 0;
        int error = fatNext(volume, last, &next);
        if (error) return error;
        // A cluster that cannot be added ends the run; the next step meets its error.
        if (!next && (!grow || fatAllocate(volume, last, false, &next) != 0)) break;
        if (next != last + 1) break;
        last = next;
        run += perCluster;
    }
    *length = run < wanted ? run : wanted;
    return 0;
}

// Cached copies of sectors a run read from the medium are the newer ones.
static void _overlayCached(FatVolume* volume, uint32_t first, uint32_t count, uint8_t* out) {
    for (const CacheSlot& slot : volume->cache)
        if (slot.sector != NO_SECTOR && slot.sector >= first && slot.sector - first < count)
            memcpy(out + (slot.sector - first) * BLOCK_SECTOR_SIZE, slot.data, BLOCK_SECTOR_SIZE);
}

// Cached copies of sectors a run wrote take the new bytes, written.
static void _refreshCached(FatVolume* volume, uint32_t first, uint32_t count, const uint8_t* in) {
    for (CacheSlot& slot : volume->cache)
        if (slot.sector != NO_SECTOR && slot.sector >= first && slot.sector - first < count) {
            memcpy(slot.data, in + (slot.sector - first) * BLOCK_SECTOR_SIZE, BLOCK_SECTOR_SIZE);
            slot.dirty = false;
        }
}

int32_t fatRead(FatFile* file, void* buffer, uint32_t size, int* error) {
    *error = 0;
    if (!(file->flags & FAT_OPEN_READ)) return (*error = EBADF), -1;
    if (file->position >= file->size) return 0;
    uint32_t left = file->size - file->position;
    if (size > left) size = left;
    if (size > (uint32_t)INT32_MAX) size = INT32_MAX;
    uint8_t* out = (uint8_t*)buffer;
    uint32_t done = 0;
    while (done < size) {
        uint32_t cluster = 0;
        if ((*error = _clusterAt(file, file->position, false, &cluster))) break;
        if (file->position % BLOCK_SECTOR_SIZE == 0 && size - done >= BLOCK_SECTOR_SIZE &&
            _aligned(out + done)) {
            uint32_t run = 0;
            if ((*error =
                     _runLength(file, cluster, (size - done) / BLOCK_SECTOR_SIZE, false, &run)))
                break;
            const uint32_t first = _sectorAt(file, cluster, file->position);
            const BlockDevice& device = file->volume->device;
            if (!device.readSectors(device.context, first, run, out + done)) {
                *error = EIO;
                break;
            }
            _overlayCached(file->volume, first, run, out + done);
            done += run * BLOCK_SECTOR_SIZE;
            file->position += run * BLOCK_SECTOR_SIZE;
            continue;
        }
        const uint8_t* data = cacheRead(file->volume, _sectorAt(file, cluster, file->position));
        if (!data) {
            *error = EIO;
            break;
        }
        uint32_t offset = file->position % BLOCK_SECTOR_SIZE;
        uint32_t chunk =
            BLOCK_SECTOR_SIZE - offset < size - done ? BLOCK_SECTOR_SIZE - offset : size - done;
        memcpy(out + done, data + offset, chunk);
        done += chunk;
        file->position += chunk;
    }
    return done == 0 && *error ? -1 : (int32_t)done;
}

// Writes `size` bytes from `source` (zeros when null) at the position.
static uint32_t _put(FatFile* file, const uint8_t* source, uint32_t size, int* error) {
    uint32_t done = 0;
    while (done < size) {
        uint32_t cluster = 0;
        if ((*error = _clusterAt(file, file->position, true, &cluster))) break;
        uint32_t sector = _sectorAt(file, cluster, file->position);
        uint32_t offset = file->position % BLOCK_SECTOR_SIZE;
        if (offset == 0 && source && size - done >= BLOCK_SECTOR_SIZE && _aligned(source + done)) {
            uint32_t run = 0;
            if ((*error = _runLength(file, cluster, (size - done) / BLOCK_SECTOR_SIZE, true, &run)))
                break;
            FatVolume* volume = file->volume;
            volume->changes++;
            if (!volume->device.writeSectors(volume->device.context, sector, run, source + done)) {
                *error = EIO;
                break;
            }
            _refreshCached(volume, sector, run, source + done);
            done += run * BLOCK_SECTOR_SIZE;
            file->position += run * BLOCK_SECTOR_SIZE;
            file->dataChanged = true;
            if (file->position > file->size) {
                file->size = file->position;
                file->entryChanged = true;
            }
            continue;
        }
        uint32_t chunk =
            BLOCK_SECTOR_SIZE - offset < size - done ? BLOCK_SECTOR_SIZE - offset : size - done;
        // A sector wholly written, or one at or past the file's end, holds
        // nothing of the file to keep: it is not read first.
        bool whole = offset == 0 && (chunk == BLOCK_SECTOR_SIZE || file->position >= file->size);
        uint8_t* data =
            whole ? cacheFresh(file->volume, sector) : cacheWrite(file->volume, sector, RANK_DATA);
        if (!data) {
            *error = EIO;
            break;
        }
        if (source)
            memcpy(data + offset, source + done, chunk);
        else
            memset(data + offset, 0, chunk);
        done += chunk;
        file->position += chunk;
        file->dataChanged = true;
        if (file->position > file->size) {
            file->size = file->position;
            file->entryChanged = true;
        }
    }
    return done;
}

int32_t fatWrite(FatFile* file, const void* buffer, uint32_t size, int* error) {
    *error = 0;
    if (!(file->flags & FAT_OPEN_WRITE)) return (*error = EBADF), -1;
    if (file->flags & FAT_OPEN_APPEND) file->position = file->size;
    if (size > (uint32_t)INT32_MAX) size = INT32_MAX;
    if (size > MAX_FILE_SIZE - file->position) {
        size = MAX_FILE_SIZE - file->position;
        if (size == 0) return (*error = EFBIG), -1;
    }
    if (file->position > file->size) {
        // FAT has no holes: the gap a seek left is written as zeros.
        uint32_t target = file->position;
        file->position = file->size;
        _put(file, nullptr, target - file->size, error);
        if (*error) return -1;
    }
    uint32_t done = _put(file, (const uint8_t*)buffer, size, error);
    return done == 0 && *error ? -1 : (int32_t)done;
}

int fatSeek(FatFile* file, int64_t offset, int whence, uint32_t* position) {
    int64_t base = 0;
    if (whence == 1)
        base = file->position;
    else if (whence == 2)
        base = file->size;
    else if (whence != 0)
        return EINVAL;
    int64_t target = base + offset;
    if (target < 0 || target > (int64_t)MAX_FILE_SIZE) return EINVAL;
    file->position = (uint32_t)target;
    if (position) *position = file->position;
    return 0;
}

uint32_t fatTell(const FatFile* file) {
    return file->position;
}

uint32_t fatFileSize(const FatFile* file) {
    return file->size;
}

static int _writeEntry(FatFile* file) {
    uint8_t* data = cacheWrite(file->volume, file->place.sector, RANK_ENTRY);
    if (!data) return EIO;
    uint8_t* entry = data + file->place.offset;
    setEntryCluster(entry, file->firstCluster);
    writeLe32(entry + DIR_SIZE, file->size);
    uint32_t now = fatNow();
    writeLe16(entry + DIR_WRITE_TIME, (uint16_t)now);
    writeLe16(entry + DIR_WRITE_DATE, (uint16_t)(now >> 16));
    writeLe16(entry + DIR_ACCESS_DATE, (uint16_t)(now >> 16));
    entry[DIR_ATTR] |= ATTR_ARCHIVE;
    file->entryChanged = false;
    file->dataChanged = false;
    return 0;
}

int fatFileFlush(FatFile* file) {
    if (!file->entryChanged && !file->dataChanged) return 0;
    int error = _writeEntry(file);
    int flushed = fatFlush(file->volume);
    return error ? error : flushed;
}

int fatClose(FatFile* file) {
    if (!file) return EINVAL;
    int error = fatFileFlush(file);
    FatFile** link = &file->volume->openFiles;
    while (*link && *link != file) link = &(*link)->next;
    if (*link) *link = file->next;
    free(file);
    return error;
}
