// The memory regions the system may read.
#include "memory_regions.h"

// Maps an address to its entry in this fixed table by linear search.
static const MemoryRegion regions[] = {
    {EMULATOR_ID_ADDRESS, EMULATOR_ID_SIZE},
    {SLOT2_ADDRESS, SLOT2_SIZE},
    {LOADER_HEADER_ADDRESS, LOADER_HEADER_SIZE},
};

const MemoryRegion* memoryRegionOf(u32 address) {
    // Ends are exclusive: 0x0A000000 minus SLOT2_ADDRESS equals SLOT2_SIZE, so it misses.
    for (const MemoryRegion& region : regions)
        if (address >= region.start && address - region.start < region.size) return &region;
    return nullptr;
}
