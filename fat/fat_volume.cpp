// Volumes: finding and checking the boot sector, mounting, flushing, and
// the directory operations (mkdir, remove, stat, listings, chdir).
#include <stdlib.h>

#include "fat_internal.h"

static const uint8_t FAT_PARTITION_TYPES[] = {0x04, 0x06, 0x0B, 0x0C, 0x0E};
enum { MAX_SECTORS_PER_CLUSTER = 128 };

static bool _powerOfTwo(uint32_t n) {
    return n && !(n & (n - 1));
}

static bool _hasBootSignature(const uint8_t* sector) {
    return sector[BOOT_SIGNATURE_OFFSET] == 0x55 && sector[BOOT_SIGNATURE_OFFSET + 1] == 0xAA;
}

// The layout a boot sector at `start` gives, or EINVAL when it holds no
// FAT16/FAT32 volume of 512-byte sectors.
static int _parseBootSector(const uint8_t* boot, uint32_t start, FatVolume* volume) {
    bool jump = boot[0] == 0xEB || boot[0] == 0xE9;
    uint32_t perCluster = boot[BPB_SECTORS_PER_CLUSTER];
    uint32_t reserved = readLe16(boot + BPB_RESERVED_SECTORS);
    uint32_t fats = boot[BPB_FAT_COUNT];
    if (!jump || !_hasBootSignature(boot) ||
        readLe16(boot + BPB_BYTES_PER_SECTOR) != BLOCK_SECTOR_SIZE || !_powerOfTwo(perCluster) ||
        perCluster > MAX_SECTORS_PER_CLUSTER || reserved == 0 || fats == 0)
        return EINVAL;
    uint32_t fatSize16 = readLe16(boot + BPB_FAT_SIZE_16);
    uint32_t fatSize = fatSize16 ? fatSize16 : readLe32(boot + BPB_FAT_SIZE_32);
    uint32_t total = readLe16(boot + BPB_TOTAL_SECTORS_16);
    if (!total) total = readLe32(boot + BPB_TOTAL_SECTORS_32);
    uint32_t rootSectors =
        (readLe16(boot + BPB_ROOT_ENTRIES) * DIR_ENTRY_SIZE + BLOCK_SECTOR_SIZE - 1) /
        BLOCK_SECTOR_SIZE;
    uint64_t meta = reserved + (uint64_t)fats * fatSize + rootSectors;
    if (fatSize == 0 || meta >= total) return EINVAL;
    uint32_t clusters = (uint32_t)((total - meta) / perCluster);
    // FAT32 is told by its BPB (no 16-bit FAT size); FAT12 by its size.
    int type = fatSize16 ? (clusters < FAT16_MIN_CLUSTERS ? 12 : 16) : 32;
    if (type == 12 || (type == 32 && rootSectors != 0)) return EINVAL;
    uint64_t entries = (uint64_t)fatSize * BLOCK_SECTOR_SIZE / (type == 32 ? 4 : 2);
    if (entries < (uint64_t)clusters + FAT_FIRST_CLUSTER) return EINVAL;

    volume->type = type;
    volume->volumeStart = start;
    volume->totalSectors = total;
    volume->sectorsPerCluster = perCluster;
    volume->clusterBytes = perCluster * BLOCK_SECTOR_SIZE;
    volume->fatStart = start + reserved;
    volume->fatSectors = fatSize;
    volume->fatCount = fats;
    volume->rootStart = volume->fatStart + fats * fatSize;
    volume->rootSectors = rootSectors;
    volume->dataStart = volume->rootStart + rootSectors;
    volume->clusterCount = clusters;
    volume->mirrored = true;
    volume->fsInfoSector = NO_SECTOR;
    return 0;
}

static void _readFat32Fields(FatVolume* volume, const uint8_t* boot) {
    uint16_t flags = readLe16(boot + BPB_EXT_FLAGS);
    if ((flags & FAT_EXT_NO_MIRROR) && (flags & FAT_EXT_ACTIVE_MASK) < volume->fatCount) {
        volume->mirrored = false;
        volume->activeFat = flags & FAT_EXT_ACTIVE_MASK;
    }
    volume->rootCluster = readLe32(boot + BPB_ROOT_CLUSTER);
    uint32_t info = readLe16(boot + BPB_FSINFO_SECTOR);
    if (info != 0 && info != 0xFFFF) volume->fsInfoSector = volume->volumeStart + info;
}

// FSInfo is only a hint: its free count is not trusted (it is counted when
// first needed), its next-free cluster is.
static void _readFsInfo(FatVolume* volume) {
    if (volume->fsInfoSector == NO_SECTOR) return;
    const uint8_t* info = cacheRead(volume, volume->fsInfoSector);
    if (!info || readLe32(info + FSINFO_LEAD) != FSINFO_LEAD_SIGNATURE ||
        readLe32(info + FSINFO_STRUCT) != FSINFO_STRUCT_SIGNATURE ||
        readLe32(info + FSINFO_TRAIL) != FSINFO_TRAIL_SIGNATURE) {
        volume->fsInfoSector = NO_SECTOR;
        return;
    }
    volume->nextFree = readLe32(info + FSINFO_NEXT_FREE);
}

static bool _fatPartition(uint8_t type) {
    for (uint8_t known : FAT_PARTITION_TYPES) {
        if (type == known) return true;
    }
    return false;
}

// A bare volume at sector 0, or the first FAT partition of the table there.
static int _findVolume(FatVolume* volume, uint8_t* sector) {
    const BlockDevice& device = volume->device;
    if (!device.readSectors(device.context, 0, 1, sector)) return EIO;
    if (_parseBootSector(sector, 0, volume) == 0) return 0;
    if (!_hasBootSignature(sector)) return EINVAL;
    for (int i = 0; i < MBR_PARTITIONS; i++) {
        const uint8_t* entry = sector + MBR_PARTITION_TABLE + i * MBR_PARTITION_ENTRY;
        uint32_t start = readLe32(entry + MBR_PARTITION_START);
        if (!_fatPartition(entry[MBR_PARTITION_TYPE]) || start == 0) continue;
        if (!device.readSectors(device.context, start, 1, sector)) return EIO;
        return _parseBootSector(sector, start, volume);
    }
    return EINVAL;
}

FatVolume* fatMount(const BlockDevice* device, int* error) {
    *error = EINVAL;
    if (!device || !device->readSectors || !device->writeSectors) return nullptr;
    FatVolume* volume = (FatVolume*)calloc(1, sizeof(FatVolume));
    if (!volume) {
        *error = ENOMEM;
        return nullptr;
    }
    volume->device = *device;
    cacheReset(volume);
    uint8_t* sector = volume->cache[0].data;  // the cache is still empty
    *error = _findVolume(volume, sector);
    if (*error == 0 && volume->type == 32) {
        _readFat32Fields(volume, sector);
        if (!fatValidCluster(volume, volume->rootCluster)) *error = EINVAL;
    }
    if (*error) {
        free(volume);
        return nullptr;
    }
    _readFsInfo(volume);
    volume->cwd = ROOT_DIR;
    return volume;
}

int fatFlush(FatVolume* volume) {
    bool ok = fatWriteSummary(volume);
    return cacheFlush(volume) && ok ? 0 : EIO;
}

int fatUnmount(FatVolume* volume) {
    if (!volume) return EINVAL;
    if (volume->openFiles || volume->openDirs) return EBUSY;
    int error = fatFlush(volume);
    free(volume);
    return error;
}

int fatType(const FatVolume* volume) {
    return volume->type;
}

// ---------------------------------------------------------------------------
// Directory operations

static bool _isDirectory(const PathTarget& target) {
    return target.isRoot || (target.record.raw[DIR_ATTR] & ATTR_DIRECTORY);
}

int fatChdir(FatVolume* volume, const char* path) {
    PathTarget target;
    int error = pathResolve(volume, path, &target);
    if (error) return error;
    if (!target.found) return ENOENT;
    if (!_isDirectory(target)) return ENOTDIR;
    volume->cwd = target.isRoot ? ROOT_DIR : target.record.cluster;
    return 0;
}

int fatStat(FatVolume* volume, const char* path, FatStat* st) {
    PathTarget target;
    int error = pathResolve(volume, path, &target);
    if (error) return error;
    if (!target.found) return ENOENT;
    memset(st, 0, sizeof *st);
    st->directory = _isDirectory(target);
    if (target.isRoot) return 0;
    const uint8_t* raw = target.record.raw;
    st->readOnly = raw[DIR_ATTR] & ATTR_READ_ONLY;
    st->size = st->directory ? 0 : readLe32(raw + DIR_SIZE);
    st->date = readLe16(raw + DIR_WRITE_DATE);
    st->time = readLe16(raw + DIR_WRITE_TIME);
    return 0;
}

int fatSpace(FatVolume* volume, FatSpace* space) {
    int error = fatCountFree(volume);
    if (error) return error;
    space->clusterBytes = volume->clusterBytes;
    space->clusters = volume->clusterCount;
    space->freeClusters = volume->freeClusters;
    return 0;
}

// "." and ".." open a new directory's first sector.
static void _dotEntry(uint8_t* entry, const char* name, uint32_t cluster) {
    memset(entry, ' ', SHORT_NAME_LENGTH);
    memcpy(entry, name, strlen(name));
    entry[DIR_ATTR] = ATTR_DIRECTORY;
    uint32_t now = fatNow();
    writeLe16(entry + DIR_CREATE_TIME, (uint16_t)now);
    writeLe16(entry + DIR_CREATE_DATE, (uint16_t)(now >> 16));
    writeLe16(entry + DIR_ACCESS_DATE, (uint16_t)(now >> 16));
    writeLe16(entry + DIR_WRITE_TIME, (uint16_t)now);
    writeLe16(entry + DIR_WRITE_DATE, (uint16_t)(now >> 16));
    setEntryCluster(entry, cluster);
}

int fatMkdir(FatVolume* volume, const char* path) {
    PathTarget target;
    int error = pathResolve(volume, path, &target);
    if (error) return error;
    if (target.found) return EEXIST;
    uint32_t cluster = 0;
    if ((error = fatAllocate(volume, 0, true, &cluster))) return error;
    // Nothing points to the new cluster yet: its "." and ".." go with file data.
    uint8_t* first = cacheWrite(volume, fatClusterSector(volume, cluster), RANK_DATA);
    if (!first) return EIO;
    _dotEntry(first, ".", cluster);
    _dotEntry(first + DIR_ENTRY_SIZE, "..", target.parent);  // 0 for the root, also on FAT32
    DirRecord record;
    if ((error = dirAdd(volume, target.parent, target.name, ATTR_DIRECTORY, cluster, 0, &record))) {
        fatFreeChain(volume, cluster);
        return error;
    }
    return fatFlush(volume);
}

static int _checkEmpty(FatVolume* volume, uint32_t dir) {
    DirCursor cursor;
    dirStart(volume, dir, &cursor);
    DirRecord record;
    int error;
    while ((error = dirNext(volume, &cursor, &record)) == 0) {
        if (strcmp(record.shortName, ".") != 0 && strcmp(record.shortName, "..") != 0)
            return ENOTEMPTY;
    }
    return error == ENOENT ? 0 : error;
}

static bool _isOpen(const FatVolume* volume, const EntryPlace& place) {
    for (const FatFile* file = volume->openFiles; file; file = file->next) {
        if (file->place.sector == place.sector && file->place.offset == place.offset) return true;
    }
    return false;
}

int fatRemove(FatVolume* volume, const char* path) {
    PathTarget target;
    int error = pathResolve(volume, path, &target);
    if (error) return error;
    if (!target.found) return ENOENT;
    if (target.isRoot) return EBUSY;
    const DirRecord& record = target.record;
    if (strcmp(record.shortName, ".") == 0 || strcmp(record.shortName, "..") == 0) return EINVAL;
    if (record.raw[DIR_ATTR] & ATTR_READ_ONLY) return EACCES;
    if (record.raw[DIR_ATTR] & ATTR_DIRECTORY) {
        if ((error = _checkEmpty(volume, record.cluster))) return error;
        if (record.cluster == volume->cwd) return EBUSY;
    } else if (_isOpen(volume, record.place)) {
        return EBUSY;
    }
    // The entry goes first: a stop before the chain is freed leaves lost
    // clusters, never a chain that two entries share.
    if ((error = dirErase(volume, target.parent, &record))) return error;
    if (record.cluster && !cacheFlush(volume)) return EIO;
    if (record.cluster && (error = fatFreeChain(volume, record.cluster))) return error;
    return fatFlush(volume);
}

// ---------------------------------------------------------------------------
// Listings

FatDir* fatOpendir(FatVolume* volume, const char* path, int* error) {
    PathTarget target;
    *error = pathResolve(volume, path, &target);
    if (*error) return nullptr;
    if (!target.found)
        *error = ENOENT;
    else if (!_isDirectory(target))
        *error = ENOTDIR;
    if (*error) return nullptr;
    FatDir* dir = (FatDir*)calloc(1, sizeof(FatDir));
    if (!dir) {
        *error = ENOMEM;
        return nullptr;
    }
    dir->volume = volume;
    dirStart(volume, target.isRoot ? ROOT_DIR : target.record.cluster, &dir->cursor);
    volume->openDirs++;
    return dir;
}

int fatReaddir(FatDir* dir, FatEntry* entry) {
    DirRecord record;
    int error = dirList(dir->volume, &dir->cursor, &record);
    if (error) return error;
    strcpy(entry->name, record.name);
    entry->directory = record.raw[DIR_ATTR] & ATTR_DIRECTORY;
    entry->size = entry->directory ? 0 : readLe32(record.raw + DIR_SIZE);
    return 0;
}

void fatRewinddir(FatDir* dir) {
    dirStart(dir->volume, dir->cursor.dir, &dir->cursor);
}

// A directory holds at most 65,536 entries: the index takes 17 bits, the
// volume's count of writes the 14 above it.
enum : uint32_t { PLACE_INDEX_BITS = 17, PLACE_WRITES_MASK = 0x3FFF };

long fatTelldir(FatDir* dir) {
    return (long)((dir->volume->changes & PLACE_WRITES_MASK) << PLACE_INDEX_BITS |
                  dir->cursor.index);
}

void fatSeekdir(FatDir* dir, long place) {
    uint32_t value = (uint32_t)place;
    uint32_t index = value & ((1u << PLACE_INDEX_BITS) - 1);
    if (place < 0 || value >> PLACE_INDEX_BITS != (dir->volume->changes & PLACE_WRITES_MASK)) {
        dir->cursor.atEnd = true;
        return;
    }
    if (index < dir->cursor.index) dirStart(dir->volume, dir->cursor.dir, &dir->cursor);
    dir->cursor.index = index;
    dir->cursor.atEnd = false;
}

void fatClosedir(FatDir* dir) {
    if (!dir) return;
    dir->volume->openDirs--;
    free(dir);
}
