// A read-only FAT12/16/32 reader over the card driver, with long names.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint32_t firstCluster;
    uint32_t size;
    // Where the last read ended, so that reading on is not a walk from the start.
    uint32_t cluster;
    uint32_t clusterIndex;
} FatFile;

// Finds the volume: a boot sector at sector 0, or the first partition's.
bool fatMount(void);

// Opens the file at `path` (absolute, '/'-separated, matched against long and
// short names without regard to ASCII case).
bool fatOpen(const uint8_t* path, FatFile* file);

// Reads `size` bytes from `offset` on into `out`; false past the file's end
// or on a card error.
bool fatRead(FatFile* file, uint32_t offset, uint8_t* out, uint32_t size);
