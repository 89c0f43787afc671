// The program image's read-only embedded filesystem, served as "nitro:".
#pragma once

#include <sys/types.h>

#include "platform.h"

enum {
    NITRO_ROOT_ID = 0xF000,
    NITRO_LOADER_SIZE = 0x200,  // a loader in front of the image shifts every offset
    NITRO_PATH_MAX = 255,       // longest path handled, without the terminator
    NITRO_NAME_MAX = 127,
};

// Finds the image (null: by the platform's own means) and registers the
// device. 1 when it was registered, 0 otherwise.
int nitroFSInit(const char* ndsfile);

struct ROM_FNTDir {
    u32 entry_start;
    u16 entry_file_id;
    u16 parent_id;
};

struct ROM_FAT {
    u32 top;
    u32 bottom;
};

// Per open file.
struct nitroFSStruct {
    off_t pos;
    off_t start;
    off_t end;
};

// Per directory listing.
struct nitroDIRStruct {
    off_t pos;
    off_t namepos;
    ROM_FAT romfat;
    u16 entry_id;
    u16 dir_id;
    u16 cur_dir_id;
    u16 parent_id;
    u8 spc;
};

extern const devoptab_t nitroFSdevoptab;
