// A block device over bytes in memory.
#include <string.h>

#include "blockdev.h"

static const uint32_t NO_SECTOR = 0xFFFFFFFF;

MemoryMedium memoryMedium(uint8_t* data, size_t size) {
    return {data, size, 0, 0, NO_SECTOR, NO_SECTOR};
}

static bool _inRange(const MemoryMedium* medium, uint32_t sector, uint32_t count) {
    uint64_t end = ((uint64_t)sector + count) * BLOCK_SECTOR_SIZE;
    return end <= medium->size;
}

static bool _hits(uint32_t failAt, uint32_t sector, uint32_t count) {
    return failAt != NO_SECTOR && failAt >= sector && failAt - sector < count;
}

static bool _memoryRead(void* context, uint32_t sector, uint32_t count, void* buffer) {
    MemoryMedium* medium = (MemoryMedium*)context;
    if (!_inRange(medium, sector, count) || _hits(medium->failReadAt, sector, count)) return false;
    memcpy(buffer, medium->data + (size_t)sector * BLOCK_SECTOR_SIZE,
           (size_t)count * BLOCK_SECTOR_SIZE);
    medium->reads += count;
    return true;
}

static bool _memoryWrite(void* context, uint32_t sector, uint32_t count, const void* buffer) {
    MemoryMedium* medium = (MemoryMedium*)context;
    if (!_inRange(medium, sector, count) || _hits(medium->failWriteAt, sector, count)) return false;
    memcpy(medium->data + (size_t)sector * BLOCK_SECTOR_SIZE, buffer,
           (size_t)count * BLOCK_SECTOR_SIZE);
    medium->writes += count;
    return true;
}

BlockDevice memoryBlockDevice(MemoryMedium* medium) {
    return {medium, _memoryRead, _memoryWrite, (uint32_t)(medium->size / BLOCK_SECTOR_SIZE)};
}
