// Sectors of a CompactFlash card behind the GBA slot (the GBA Movie Player's
// register layout, which DeSmuME emulates as its MPCF device).
#pragma once

#include <stdbool.h>
#include <stdint.h>

enum { CFLASH_SECTOR_SIZE = 512 };

// Gives the ARM9 the GBA slot; false when no card answers.
bool cflashStart(void);

// Reads one 512-byte sector into `buffer` (16-bit aligned).
bool cflashReadSector(uint32_t lba, void* buffer);
