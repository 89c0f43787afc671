// The file allocation table: chains, allocation and the free-cluster
// summary that FAT32 keeps in its FSInfo sector.
#include "fat_internal.h"

bool fatValidCluster(const FatVolume* volume, uint32_t cluster) {
    return cluster >= FAT_FIRST_CLUSTER && cluster - FAT_FIRST_CLUSTER < volume->clusterCount;
}

bool fatIsEnd(const FatVolume* volume, uint32_t value) {
    return volume->type == 32 ? value >= 0x0FFFFFF8 : value >= 0xFFF8;
}

uint32_t fatClusterSector(const FatVolume* volume, uint32_t cluster) {
    return volume->dataStart + (cluster - FAT_FIRST_CLUSTER) * volume->sectorsPerCluster;
}

static uint32_t _entryBytes(const FatVolume* volume) {
    return volume->type == 32 ? 4 : 2;
}

// The sector and offset of a cluster's entry in the active copy.
static uint32_t _entrySector(const FatVolume* volume, uint32_t cluster, uint32_t* offset) {
    uint32_t byte = cluster * _entryBytes(volume);
    *offset = byte % BLOCK_SECTOR_SIZE;
    return volume->fatStart + volume->activeFat * volume->fatSectors + byte / BLOCK_SECTOR_SIZE;
}

bool fatGet(FatVolume* volume, uint32_t cluster, uint32_t* value) {
    uint32_t offset = 0;
    const uint8_t* data = cacheRead(volume, _entrySector(volume, cluster, &offset));
    if (!data) return false;
    *value = volume->type == 32 ? readLe32(data + offset) & FAT32_MASK : readLe16(data + offset);
    return true;
}

// FAT32 entries keep their top four bits.
bool fatSet(FatVolume* volume, uint32_t cluster, uint32_t value) {
    uint32_t offset = 0;
    uint8_t* data = cacheWrite(volume, _entrySector(volume, cluster, &offset), RANK_TABLE);
    if (!data) return false;
    if (volume->type == 32) {
        uint32_t kept = readLe32(data + offset) & ~FAT32_MASK;
        writeLe32(data + offset, kept | (value & FAT32_MASK));
    } else {
        writeLe16(data + offset, (uint16_t)value);
    }
    return true;
}

int fatNext(FatVolume* volume, uint32_t cluster, uint32_t* next) {
    uint32_t value = 0;
    if (!fatGet(volume, cluster, &value)) return EIO;
    if (fatIsEnd(volume, value)) {
        *next = 0;
        return 0;
    }
    if (!fatValidCluster(volume, value)) return EIO;  // free, bad or out of range mid-chain
    *next = value;
    return 0;
}

// One sweep over the active FAT, past the cache.
int fatCountFree(FatVolume* volume) {
    if (volume->freeKnown) return 0;
    alignas(4) uint8_t scratch[BLOCK_SECTOR_SIZE];
    uint32_t perSector = BLOCK_SECTOR_SIZE / _entryBytes(volume);
    uint32_t end = FAT_FIRST_CLUSTER + volume->clusterCount;
    uint32_t free = 0;
    for (uint32_t first = 0; first < end; first += perSector) {
        uint32_t offset = 0;
        const uint8_t* data = cachePeek(volume, _entrySector(volume, first, &offset), scratch);
        if (!data) return EIO;
        for (uint32_t cluster = first; cluster < first + perSector && cluster < end; cluster++) {
            if (cluster < FAT_FIRST_CLUSTER) continue;
            uint32_t at = (cluster - first) * _entryBytes(volume);
            uint32_t value =
                volume->type == 32 ? readLe32(data + at) & FAT32_MASK : readLe16(data + at);
            if (value == 0) free++;
        }
    }
    volume->freeClusters = free;
    volume->freeKnown = true;
    return 0;
}

static int _findFree(FatVolume* volume, uint32_t* cluster) {
    uint32_t start =
        fatValidCluster(volume, volume->nextFree) ? volume->nextFree : FAT_FIRST_CLUSTER;
    for (uint32_t i = 0; i < volume->clusterCount; i++) {
        uint32_t candidate =
            FAT_FIRST_CLUSTER + (start - FAT_FIRST_CLUSTER + i) % volume->clusterCount;
        uint32_t value = 0;
        if (!fatGet(volume, candidate, &value)) return EIO;
        if (value == 0) {
            *cluster = candidate;
            return 0;
        }
    }
    return ENOSPC;
}

// Straight to the medium: a directory's new cluster must read as empty before
// the link to it can.
static int _zeroCluster(FatVolume* volume, uint32_t cluster) {
    return cacheZero(volume, fatClusterSector(volume, cluster), volume->sectorsPerCluster) ? 0
                                                                                           : EIO;
}

int fatAllocate(FatVolume* volume, uint32_t previous, bool zero, uint32_t* cluster) {
    int error = fatCountFree(volume);
    if (error) return error;
    if (volume->freeClusters == 0) return ENOSPC;
    uint32_t found = 0;
    if ((error = _findFree(volume, &found))) return error;
    uint32_t end = volume->type == 32 ? FAT32_END : FAT16_END;
    if (zero && (error = _zeroCluster(volume, found))) return error;
    if (!fatSet(volume, found, end)) return EIO;
    // A chain that goes on in another sector of the table: the new end first,
    // so that a stop between the two never links a free cluster.
    uint32_t offset = 0;
    if (previous &&
        _entrySector(volume, previous, &offset) != _entrySector(volume, found, &offset) &&
        !cacheWriteBack(volume, _entrySector(volume, found, &offset))) {
        fatSet(volume, found, 0);
        return EIO;
    }
    if (previous && !fatSet(volume, previous, found)) {
        fatSet(volume, found, 0);
        return EIO;
    }
    volume->freeClusters--;
    volume->nextFree = found + 1;
    volume->summaryChanged = true;
    *cluster = found;
    return 0;
}

int fatFreeChain(FatVolume* volume, uint32_t first) {
    int error = fatCountFree(volume);
    if (error) return error;
    uint32_t cluster = first;
    // A chain longer than the volume has clusters loops.
    for (uint32_t steps = 0; fatValidCluster(volume, cluster); steps++) {
        if (steps >= volume->clusterCount) return EIO;
        uint32_t next = 0;
        int chainError = fatNext(volume, cluster, &next);
        if (!fatSet(volume, cluster, 0)) return EIO;
        volume->freeClusters++;
        volume->summaryChanged = true;
        if (chainError) return chainError;
        cluster = next;
    }
    return 0;
}

// FAT32's FSInfo sector: the free count and where to look for one next.
bool fatWriteSummary(FatVolume* volume) {
    if (volume->fsInfoSector == NO_SECTOR || !volume->summaryChanged) return true;
    uint8_t* data = cacheWrite(volume, volume->fsInfoSector, RANK_SUMMARY);
    if (!data) return false;
    writeLe32(data + FSINFO_FREE_COUNT, volume->freeKnown ? volume->freeClusters : FSINFO_UNKNOWN);
    uint32_t hint =
        fatValidCluster(volume, volume->nextFree) ? volume->nextFree : FAT_FIRST_CLUSTER;
    writeLe32(data + FSINFO_NEXT_FREE, hint);
    volume->summaryChanged = false;
    return true;
}
