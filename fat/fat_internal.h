// The FAT layer's records and the steps its parts share.
#pragma once

#include <errno.h>
#include <string.h>

#include "fat_volume.h"

// Boot sector and directory entry layout (Microsoft's FAT32 File System
// Specification, 2000).
enum {
    BPB_BYTES_PER_SECTOR = 11,
    BPB_SECTORS_PER_CLUSTER = 13,
    BPB_RESERVED_SECTORS = 14,
    BPB_FAT_COUNT = 16,
    BPB_ROOT_ENTRIES = 17,
    BPB_TOTAL_SECTORS_16 = 19,
    BPB_MEDIA = 21,
    BPB_FAT_SIZE_16 = 22,
    BPB_TOTAL_SECTORS_32 = 32,
    BPB_FAT_SIZE_32 = 36,
    BPB_EXT_FLAGS = 40,
    BPB_ROOT_CLUSTER = 44,
    BPB_FSINFO_SECTOR = 48,
    BOOT_SIGNATURE_OFFSET = 510,

    MBR_PARTITION_TABLE = 446,
    MBR_PARTITION_ENTRY = 16,
    MBR_PARTITIONS = 4,
    MBR_PARTITION_TYPE = 4,
    MBR_PARTITION_START = 8,
    MBR_PARTITION_SECTORS = 12,

    FSINFO_LEAD = 0,
    FSINFO_STRUCT = 484,
    FSINFO_FREE_COUNT = 488,
    FSINFO_NEXT_FREE = 492,
    FSINFO_TRAIL = 508,

    DIR_ENTRY_SIZE = 32,
    DIR_ENTRIES_PER_SECTOR = BLOCK_SECTOR_SIZE / DIR_ENTRY_SIZE,
    DIR_NAME = 0,
    DIR_ATTR = 11,
    DIR_NT_CASE = 12,
    DIR_CREATE_TENTHS = 13,
    DIR_CREATE_TIME = 14,
    DIR_CREATE_DATE = 16,
    DIR_ACCESS_DATE = 18,
    DIR_CLUSTER_HIGH = 20,
    DIR_WRITE_TIME = 22,
    DIR_WRITE_DATE = 24,
    DIR_CLUSTER_LOW = 26,
    DIR_SIZE = 28,
    // A directory holds at most 65,536 entries.
    DIR_MAX_ENTRIES = 65536,

    LFN_ORDER = 0,
    LFN_NAME1 = 1,
    LFN_CHECKSUM = 13,
    LFN_NAME2 = 14,
    LFN_NAME3 = 28,
    LFN_CHARS_PER_ENTRY = 13,
    LFN_LAST_FLAG = 0x40,
    LFN_ORDER_MASK = 0x1F,
    LFN_MAX_ENTRIES = 20,
    LFN_MAX_CHARS = 255,

    SHORT_NAME_LENGTH = 11,
    SHORT_BASE_LENGTH = 8,
};

enum : uint8_t {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME_ID = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
    ATTR_LONG_NAME = 0x0F,
    ATTR_LONG_NAME_MASK = 0x3F,

    ENTRY_END = 0x00,
    ENTRY_FREE = 0xE5,
    ENTRY_KANJI_E5 = 0x05,  // a first name byte 0xE5 is stored as 0x05

    NT_CASE_LOWER_BASE = 0x08,
    NT_CASE_LOWER_EXT = 0x10,
};

enum : uint32_t {
    FAT16_MIN_CLUSTERS = 4085,
    FAT32_MIN_CLUSTERS = 65525,
    FAT16_BAD = 0xFFF7,
    FAT16_END = 0xFFFF,
    FAT32_MASK = 0x0FFFFFFF,
    FAT32_BAD = 0x0FFFFFF7,
    FAT32_END = 0x0FFFFFFF,
    FAT_FIRST_CLUSTER = 2,
    FAT_EXT_NO_MIRROR = 0x80,
    FAT_EXT_ACTIVE_MASK = 0x0F,
    FSINFO_LEAD_SIGNATURE = 0x41615252,
    FSINFO_STRUCT_SIGNATURE = 0x61417272,
    FSINFO_TRAIL_SIGNATURE = 0xAA550000,
    FSINFO_UNKNOWN = 0xFFFFFFFF,
    NO_SECTOR = 0xFFFFFFFF,
};

// Directory cluster 0 stands for the root on both FAT types.
enum : uint32_t { ROOT_DIR = 0 };

// What a changed sector holds, in the order changes reach the medium, so
// that a card losing power mid-way keeps a sound volume: the contents of
// clusters nothing points to yet, then the allocation table that links them,
// then the directory entries that point to the chains, the free-cluster
// summary last.
enum CacheRank : uint8_t {
    RANK_DATA = 0,
    RANK_TABLE = 1,
    RANK_ENTRY = 2,
    RANK_SUMMARY = 3,
    RANKS = 4,
};

struct CacheSlot {
    alignas(4) uint8_t data[BLOCK_SECTOR_SIZE];
    uint32_t sector;  // NO_SECTOR: empty
    uint32_t lastUse;
    bool dirty;
    uint8_t rank;  // of a changed sector: the highest it was changed with
};

// A walk over a directory's slots, in order.
struct DirCursor {
    uint32_t dir;
    uint32_t index;
    uint32_t cluster;  // the cluster holding `index` (cluster chains)
    uint32_t clusterIndex;
    bool atEnd;
};

enum { FIND_HINTS = 24, FIND_HINT_NAME_BYTES = 256 };  // a page of the browser and a few more

// Where a name's lookup found its entry: the cursor just before it. Good
// only while nothing was written since (`changes` equal), when the
// directory holds the same entries in the same slots.
struct FindHint {
    uint32_t changes;
    uint32_t dir;
    DirCursor before;
    bool valid;
    char name[FIND_HINT_NAME_BYTES];
};

struct FatVolume {
    BlockDevice device;
    int type;  // 16 or 32
    uint32_t volumeStart;
    uint32_t totalSectors;
    uint32_t sectorsPerCluster;
    uint32_t clusterBytes;
    uint32_t fatStart;  // the first FAT's sector; all sector numbers are absolute
    uint32_t fatSectors;
    uint32_t fatCount;
    uint32_t activeFat;  // the copy read; all copies are written when mirrored
    bool mirrored;
    uint32_t rootStart;  // FAT16: the fixed root directory's first sector
    uint32_t rootSectors;
    uint32_t rootCluster;  // FAT32
    uint32_t dataStart;
    uint32_t clusterCount;  // clusters 2 .. clusterCount + 1 exist
    uint32_t fsInfoSector;  // NO_SECTOR: none
    bool freeKnown;
    uint32_t freeClusters;
    uint32_t nextFree;
    bool summaryChanged;
    uint32_t cwd;  // directory cluster of the current directory
    CacheSlot cache[FAT_CACHE_SECTORS];
    uint32_t lastSlot;  // the slot of the last lookup: a file's run keeps asking for one sector of
                        // the FAT
    uint32_t useClock;
    uint32_t changes;  // sectors taken for writing, ever: a lookup hint holds while it stands
    FindHint hints[FIND_HINTS];
    uint32_t nextHint;
    FatFile* openFiles;
    int openDirs;
};

// Where one directory entry sits on the medium.
struct EntryPlace {
    uint32_t sector;
    uint32_t offset;
};

// A directory entry found by a walk: its short entry, its long name (or the
// short name when it has none) and the slots it takes.
struct DirRecord {
    uint8_t raw[DIR_ENTRY_SIZE];
    char name[FAT_NAME_BYTES];
    char shortName[25];  // Latin-1 bytes take two in UTF-8
    uint32_t firstSlot;  // index of its first long-name slot, or of the entry
    uint32_t slot;       // index of the short entry
    EntryPlace place;    // of the short entry
    uint32_t cluster;    // first cluster (directories: ROOT_DIR for the root)
};

struct FatFile {
    FatVolume* volume;
    FatFile* next;
    int flags;
    EntryPlace place;
    uint32_t firstCluster;
    uint32_t size;
    uint32_t position;
    uint32_t cluster;  // the chain's cluster number clusterIndex, 0 when not known
    uint32_t clusterIndex;
    bool entryChanged;
    bool dataChanged;
};

struct FatDir {
    FatVolume* volume;
    DirCursor cursor;
};

static inline uint16_t readLe16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
static inline uint32_t readLe32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Sector cache (fat_cache.cpp). A pointer stays valid until the next cache
// call. cacheWrite marks the sector changed; cacheFresh gives it zeroed
// without reading it (file data). A changed sector reaches the medium only
// after every changed sector of a lower rank.
uint8_t* cacheRead(FatVolume* volume, uint32_t sector);
uint8_t* cacheWrite(FatVolume* volume, uint32_t sector, CacheRank rank);
// A sector's bytes without taking a slot: the cached copy, or read into
// `scratch` (for sweeps that would push everything else out).
const uint8_t* cachePeek(FatVolume* volume, uint32_t sector, uint8_t* scratch);
uint8_t* cacheFresh(FatVolume* volume, uint32_t sector);
// Writes `count` zeroed sectors from `first` straight to the medium (clusters
// nothing points to yet), keeping cached copies in step.
bool cacheZero(FatVolume* volume, uint32_t first, uint32_t count);
// Writes back one sector now, after what ranks below it.
bool cacheWriteBack(FatVolume* volume, uint32_t sector);
bool cacheFlush(FatVolume* volume);
void cacheReset(FatVolume* volume);

// Allocation table (fat_table.cpp).
bool fatValidCluster(const FatVolume* volume, uint32_t cluster);
bool fatIsEnd(const FatVolume* volume, uint32_t value);
// The entry of `cluster`, or false on a read error.
bool fatGet(FatVolume* volume, uint32_t cluster, uint32_t* value);
bool fatSet(FatVolume* volume, uint32_t cluster, uint32_t value);
// The next cluster of a chain: 0 at its end; EIO for a broken chain.
int fatNext(FatVolume* volume, uint32_t cluster, uint32_t* next);
// A free cluster marked as a chain's end and linked after `previous` (0:
// none). With zero, its sectors are cleared.
int fatAllocate(FatVolume* volume, uint32_t previous, bool zero, uint32_t* cluster);
int fatFreeChain(FatVolume* volume, uint32_t first);
int fatCountFree(FatVolume* volume);
bool fatWriteSummary(FatVolume* volume);
uint32_t fatClusterSector(const FatVolume* volume, uint32_t cluster);

// Names (fat_names.cpp).
uint8_t shortNameChecksum(const uint8_t shortName[SHORT_NAME_LENGTH]);
// "NAME.EXT" from the 11 stored bytes, lower-cased as the case bits say.
void shortNameText(const uint8_t* raw, char out[25]);
bool namesEqual(const char* a, const char* b);
// Checks a name for a new entry: EINVAL or ENAMETOOLONG, or 0 with its UTF-16
// units.
int nameToUnits(const char* name, uint16_t units[LFN_MAX_CHARS], int* count);
void unitsToName(const uint16_t* units, int count, char out[FAT_NAME_BYTES]);
// The 8.3 form of a name when it is one exactly (upper case, legal
// characters), so that it needs no long name.
bool exactShortName(const char* name, uint8_t out[SHORT_NAME_LENGTH]);
// The basis of an alias and whether it lost anything; tail N > 0 makes
// "BASIS~N".
bool aliasBasis(const char* name, uint8_t out[SHORT_NAME_LENGTH]);
void aliasWithTail(const uint8_t basis[SHORT_NAME_LENGTH], uint32_t tail,
                   uint8_t out[SHORT_NAME_LENGTH]);
uint32_t fatNow(void);

// Directories (fat_dir.cpp).
void dirStart(FatVolume* volume, uint32_t dir, DirCursor* cursor);
// The place of the cursor's slot; false at the directory's end (error 0)
// or on an error.
bool dirSlotPlace(FatVolume* volume, DirCursor* cursor, EntryPlace* place, int* error);
// The next live entry: 0, ENOENT at the end, or an error.
int dirNext(FatVolume* volume, DirCursor* cursor, DirRecord* record);
// dirNext for a listing: a lookup of the name it gave, with nothing written
// since, goes straight to the entry.
int dirList(FatVolume* volume, DirCursor* cursor, DirRecord* record);
int dirFind(FatVolume* volume, uint32_t dir, const char* name, DirRecord* record);
// Adds an entry named `name` (long name and alias as needed).
int dirAdd(FatVolume* volume, uint32_t dir, const char* name, uint8_t attr, uint32_t cluster,
           uint32_t size, DirRecord* record);
int dirErase(FatVolume* volume, uint32_t dir, const DirRecord* record);
uint32_t entryCluster(const FatVolume* volume, const uint8_t* raw);
void setEntryCluster(uint8_t* raw, uint32_t cluster);

// Paths (fat_path.cpp). The directory holding the path's last name, and the
// name (empty for the root itself).
struct PathTarget {
    uint32_t parent;
    char name[FAT_NAME_BYTES];
    bool isRoot;
    bool found;
    DirRecord record;  // when found
};
int pathResolve(FatVolume* volume, const char* path, PathTarget* target);
