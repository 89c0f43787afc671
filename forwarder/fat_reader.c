// FAT volume layout, directory walking with long names, cluster chains.
#include "fat_reader.h"

#include "dldi.h"

enum {
    SECTOR = 512,
    BOOT_SIGNATURE = 0xAA55,
    MBR_FIRST_PARTITION_LBA = 0x1C6,
    FAT12_MAX_CLUSTERS = 4084,
    FAT16_MAX_CLUSTERS = 65524,

    DIR_ENTRY = 32,
    DIR_ATTRIBUTES = 11,
    ATTR_DIRECTORY = 0x10,
    ATTR_VOLUME = 0x08,
    ATTR_LONG_NAME = 0x0F,
    ENTRY_END = 0x00,
    ENTRY_DELETED = 0xE5,
    LFN_LAST = 0x40,
    LFN_SEQUENCE = 0x1F,
    LFN_UNITS = 13,
    NAME_MAX = 255,
};

typedef enum { FAT_12, FAT_16, FAT_32 } FatType;

static struct {
    FatType type;
    uint32_t sectorsPerCluster;
    uint32_t fatStart;     // first sector of the first FAT
    uint32_t rootStart;    // FAT12/16: first sector of the fixed root directory
    uint32_t rootSectors;  // FAT12/16: its length
    uint32_t rootCluster;  // FAT32
    uint32_t dataStart;    // sector of cluster 2
    uint32_t clusterCount;
} volume;

static uint8_t sector[SECTOR] __attribute__((aligned(4)));
static uint32_t sectorLba = 0xFFFFFFFF;

static uint16_t _le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t _le32(const uint8_t* p) {
    return _le16(p) | (uint32_t)_le16(p + 2) << 16;
}

static const uint8_t* _sector(uint32_t lba) {
    if (lba == sectorLba) return sector;
    sectorLba = 0xFFFFFFFF;
    if (!dldiReadSector(lba, sector)) return 0;
    sectorLba = lba;
    return sector;
}

static bool _isBootSector(const uint8_t* s) {
    return (s[0] == 0xEB || s[0] == 0xE9) && _le16(s + 0x0B) == SECTOR && s[0x0D] != 0 &&
           s[0x10] != 0 && _le16(s + 0x1FE) == BOOT_SIGNATURE;
}

static bool _readLayout(uint32_t base, const uint8_t* s) {
    volume.sectorsPerCluster = s[0x0D];
    uint32_t reserved = _le16(s + 0x0E), fats = s[0x10], rootEntries = _le16(s + 0x11);
    uint32_t total = _le16(s + 0x13) ? _le16(s + 0x13) : _le32(s + 0x20);
    uint32_t fatSize = _le16(s + 0x16) ? _le16(s + 0x16) : _le32(s + 0x24);
    volume.fatStart = base + reserved;
    volume.rootStart = volume.fatStart + fats * fatSize;
    volume.rootSectors = (rootEntries * DIR_ENTRY + SECTOR - 1) / SECTOR;
    volume.dataStart = volume.rootStart + volume.rootSectors;
    if (total <= volume.dataStart - base) return false;
    volume.clusterCount = (total - (volume.dataStart - base)) / volume.sectorsPerCluster;
    volume.type = volume.clusterCount <= FAT12_MAX_CLUSTERS   ? FAT_12
                  : volume.clusterCount <= FAT16_MAX_CLUSTERS ? FAT_16
                                                              : FAT_32;
    volume.rootCluster = volume.type == FAT_32 ? _le32(s + 0x2C) : 0;
    return true;
}

bool fatMount(void) {
    const uint8_t* s = _sector(0);
    if (!s) return false;
    if (_isBootSector(s)) return _readLayout(0, s);
    if (_le16(s + 0x1FE) != BOOT_SIGNATURE) return false;
    uint32_t base = _le32(s + MBR_FIRST_PARTITION_LBA);
    s = _sector(base);
    return s && _isBootSector(s) && _readLayout(base, s);
}

static bool _isChainEnd(uint32_t cluster) {
    return cluster < 2 || cluster >= volume.clusterCount + 2;
}

// The FAT entry of `cluster`: the next cluster, or a value past the volume.
static uint32_t _next(uint32_t cluster) {
    if (volume.type == FAT_12) {
        uint32_t at = cluster + cluster / 2;
        const uint8_t* s = _sector(volume.fatStart + at / SECTOR);
        if (!s) return 0;
        uint32_t low = s[at % SECTOR];
        s = _sector(volume.fatStart + (at + 1) / SECTOR);  // the entry may straddle two sectors
        if (!s) return 0;
        uint32_t value = low | (uint32_t)s[(at + 1) % SECTOR] << 8;
        return cluster & 1 ? value >> 4 : value & 0xFFF;
    }
    uint32_t width = volume.type == FAT_16 ? 2 : 4, at = cluster * width;
    const uint8_t* s = _sector(volume.fatStart + at / SECTOR);
    if (!s) return 0;
    return width == 2 ? _le16(s + at % SECTOR) : _le32(s + at % SECTOR) & 0x0FFFFFFF;
}

static uint32_t _clusterSector(uint32_t cluster) {
    return volume.dataStart + (cluster - 2) * volume.sectorsPerCluster;
}

// The n-th sector of the directory that starts at `cluster` (0: the fixed
// root of FAT12/16); false past its end.
static bool _directorySector(uint32_t cluster, uint32_t n, uint32_t* lba) {
    if (cluster == 0) {
        *lba = volume.rootStart + n;
        return n < volume.rootSectors;
    }
    for (uint32_t skip = n / volume.sectorsPerCluster; skip > 0; skip--) {
        cluster = _next(cluster);
        if (_isChainEnd(cluster)) return false;
    }
    *lba = _clusterSector(cluster) + n % volume.sectorsPerCluster;
    return true;
}

static uint8_t _folded(uint8_t c) {
    return c >= 'a' && c <= 'z' ? (uint8_t)(c - 'a' + 'A') : c;
}

static bool _sameName(const uint8_t* a, int aLength, const uint8_t* b, int bLength) {
    if (aLength != bLength) return false;
    for (int i = 0; i < aLength; i++)
        if (_folded(a[i]) != _folded(b[i])) return false;
    return true;
}

// A long name as UTF-8, as the console's file library hands names out.
static int _longNameUtf8(const uint16_t* units, uint8_t* out) {
    int length = 0;
    for (int i = 0; i < NAME_MAX && units[i] && units[i] != 0xFFFF; i++) {
        uint16_t u = units[i];
        if (u < 0x80) {
            out[length++] = (uint8_t)u;
        } else if (u < 0x800) {
            out[length++] = (uint8_t)(0xC0 | u >> 6);
            out[length++] = (uint8_t)(0x80 | (u & 0x3F));
        } else {
            out[length++] = (uint8_t)(0xE0 | u >> 12);
            out[length++] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
            out[length++] = (uint8_t)(0x80 | (u & 0x3F));
        }
    }
    return length;
}

static int _shortName(const uint8_t* entry, uint8_t* out) {
    int length = 0;
    for (int i = 0; i < 8 && entry[i] != ' '; i++) out[length++] = entry[i];
    if (length > 0 && out[0] == 0x05) out[0] = ENTRY_DELETED;  // a real 0xE5 first byte
    if (entry[8] != ' ') out[length++] = '.';
    for (int i = 8; i < 11 && entry[i] != ' '; i++) out[length++] = entry[i];
    return length;
}

static uint8_t _shortNameChecksum(const uint8_t* entry) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

// Long-name pieces gathered ahead of the short entry they belong to.
static struct {
    uint16_t units[NAME_MAX + LFN_UNITS];
    uint8_t checksum;
    bool valid;
} longName;

static void _takeLongNamePiece(const uint8_t* entry) {
    static const uint8_t offsets[LFN_UNITS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    int sequence = entry[0] & LFN_SEQUENCE;
    if (entry[0] & LFN_LAST) {
        for (int i = 0; i < NAME_MAX + LFN_UNITS; i++) longName.units[i] = 0;
        longName.checksum = entry[13];
        longName.valid = true;
    }
    if (sequence == 0 || sequence * LFN_UNITS > NAME_MAX + LFN_UNITS ||
        entry[13] != longName.checksum) {
        longName.valid = false;
        return;
    }
    for (int i = 0; i < LFN_UNITS; i++)
        longName.units[(sequence - 1) * LFN_UNITS + i] = _le16(entry + offsets[i]);
}

static bool _entryMatches(const uint8_t* entry, const uint8_t* name, int length) {
    static uint8_t text[NAME_MAX * 3];
    bool matches = false;
    if (longName.valid && longName.checksum == _shortNameChecksum(entry))
        matches = _sameName(text, _longNameUtf8(longName.units, text), name, length);
    longName.valid = false;
    return matches || _sameName(text, _shortName(entry, text), name, length);
}

// Looks `name` up in the directory at `cluster`; gives its entry's fields.
static bool _find(uint32_t cluster, const uint8_t* name, int length, uint32_t* first,
                  uint32_t* size, uint8_t* attributes) {
    longName.valid = false;
    uint32_t lba;
    for (uint32_t n = 0; _directorySector(cluster, n, &lba); n++) {
        const uint8_t* s = _sector(lba);
        if (!s) return false;
        for (int at = 0; at < SECTOR; at += DIR_ENTRY) {
            const uint8_t* entry = s + at;
            if (entry[0] == ENTRY_END) return false;
            if (entry[0] == ENTRY_DELETED) {
                longName.valid = false;
            } else if (entry[DIR_ATTRIBUTES] == ATTR_LONG_NAME) {
                _takeLongNamePiece(entry);
            } else if (!(entry[DIR_ATTRIBUTES] & ATTR_VOLUME) &&
                       _entryMatches(entry, name, length)) {
                *first = (uint32_t)_le16(entry + 20) << 16 | _le16(entry + 26);
                *size = _le32(entry + 28);
                *attributes = entry[DIR_ATTRIBUTES];
                return true;
            }
        }
    }
    return false;
}

bool fatOpen(const uint8_t* path, FatFile* file) {
    uint32_t cluster = volume.type == FAT_32 ? volume.rootCluster : 0;
    uint32_t size = 0;
    uint8_t attributes = ATTR_DIRECTORY;
    while (*path) {
        if (*path == '/') {
            path++;
            continue;
        }
        if (!(attributes & ATTR_DIRECTORY)) return false;  // a file named as a folder
        int length = 0;
        while (path[length] && path[length] != '/') length++;
        if (!_find(cluster, path, length, &cluster, &size, &attributes)) return false;
        // A ".." entry that leads to the root holds cluster 0.
        if (cluster == 0 && volume.type == FAT_32) cluster = volume.rootCluster;
        path += length;
    }
    if (attributes & ATTR_DIRECTORY) return false;
    file->firstCluster = file->cluster = cluster;
    file->size = size;
    file->clusterIndex = 0;
    return true;
}

// Moves the file's cluster cursor to the cluster holding byte `offset`.
static bool _seek(FatFile* file, uint32_t offset) {
    uint32_t index = offset / (volume.sectorsPerCluster * SECTOR);
    if (index < file->clusterIndex) {
        file->cluster = file->firstCluster;
        file->clusterIndex = 0;
    }
    while (file->clusterIndex < index) {
        file->cluster = _next(file->cluster);
        file->clusterIndex++;
        if (_isChainEnd(file->cluster)) return false;
    }
    return !_isChainEnd(file->cluster);
}

bool fatRead(FatFile* file, uint32_t offset, uint8_t* out, uint32_t size) {
    if (offset > file->size || size > file->size - offset) return false;
    while (size > 0) {
        if (!_seek(file, offset)) return false;
        uint32_t inCluster = offset % (volume.sectorsPerCluster * SECTOR);
        const uint8_t* s = _sector(_clusterSector(file->cluster) + inCluster / SECTOR);
        if (!s) return false;
        uint32_t at = offset % SECTOR, take = SECTOR - at < size ? SECTOR - at : size;
        for (uint32_t i = 0; i < take; i++) out[i] = s[at + i];
        out += take;
        offset += take;
        size -= take;
    }
    return true;
}
