// A block device of 512-byte sectors: what the FAT layer reads and writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { BLOCK_SECTOR_SIZE = 512 };

// Sector numbers count from the start of the medium. Both calls move whole
// sectors and give false on any error; a buffer is 4-byte aligned.
struct BlockDevice {
    void* context;
    bool (*readSectors)(void* context, uint32_t sector, uint32_t count, void* buffer);
    bool (*writeSectors)(void* context, uint32_t sector, uint32_t count, const void* buffer);
    uint32_t sectorCount;  // 0 when the medium does not say
};

// A medium held in memory, `size` bytes at `data` (whole sectors; the caller
// keeps the bytes). Reads and writes past the end fail.
struct MemoryMedium {
    uint8_t* data;
    size_t size;
    uint32_t reads;  // sectors read and written so far
    uint32_t writes;
    // Sector numbers that fail from now on (for fault tests; 0xFFFFFFFF: none).
    uint32_t failReadAt;
    uint32_t failWriteAt;
};
MemoryMedium memoryMedium(uint8_t* data, size_t size);
BlockDevice memoryBlockDevice(MemoryMedium* medium);
