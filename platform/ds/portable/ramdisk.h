// A read-only device whose root holds a few files kept in memory: the
// storage of test images that carry their card inside them.
#pragma once

#include "platform.h"

struct DsRamFile {
    const char* name;
    const u8* data;
    u32 size;
};

// The device, named `name`, over `count` files (kept by the caller). There
// is one such device; a second call replaces the first's contents.
const devoptab_t* dsRamDisk(const char* name, const DsRamFile* files, int count);
