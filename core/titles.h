// How system memory keeps its titles: a directory per title kind under
// /title, a directory per title in it, and the kinds it takes.
#pragma once

#include "platform.h"

#define TITLE_ROOT "/title"
#define TITLE_KIND_DIR_FORMAT "/title/%08x"  // tid_high
#define TITLE_DIR_FORMAT "/title/%08x/%08x"  // tid_high, tid_low
#define TITLE_CONTENT_DIR "content"
#define TITLE_CONTENT_NAME "00000000.app"
#define TITLE_METADATA_NAME "title.tmd"

// Title kinds that system memory takes.
enum : u32 {
    TID_HIGH_DSIWARE = 0x00030004,
    TID_HIGH_SYSTEM_FUN_TOOL = 0x00030005,
    TID_HIGH_SYSTEM_BASE_TOOL = 0x00030015,
    TID_HIGH_SYSTEM_APP = 0x00030017,
};

// One kind: whether its titles take a home-menu slot, and whether their size
// counts against the system memory's 128 MiB. The system apps (00030017,
// the home menu itself among them) are installable but take no slot.
struct TitleKind {
    u32 tidHigh;
    const char* dir;  // its directory's name, "%08x" of tidHigh
    bool menuSlot;
    bool chargedToMemory;
};

enum { TITLE_KINDS = 4 };
extern const TitleKind titleKinds[TITLE_KINDS];

// The kind of `tidHigh`, or null for one system memory does not take.
const TitleKind* titleKind(u32 tidHigh);
