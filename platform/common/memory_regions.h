// The memory the system may read through memoryAt, shared by the host and
// the DS: where each region starts and how long it is.
#pragma once

#include "platform.h"

static const u32 EMULATOR_ID_ADDRESS = 0x04FFFA00;
static const u32 EMULATOR_ID_SIZE = 0x20;  // no$gba writes its name and version here
static const u32 SLOT2_ADDRESS = 0x08000000;
static const u32 SLOT2_SIZE = 0x02000000;  // 32 MiB of cartridge ROM space
static const u32 LOADER_HEADER_ADDRESS = 0x02FFE000;
static const u32 LOADER_HEADER_SIZE = 0x1000;

struct MemoryRegion {
    u32 start;
    u32 size;
};

// The region that holds `address`, or null.
const MemoryRegion* memoryRegionOf(u32 address);
