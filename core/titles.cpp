// The title kinds of system memory.
#include "titles.h"

// In the order the slot count visits them.
const TitleKind titleKinds[TITLE_KINDS] = {
    {TID_HIGH_DSIWARE, "00030004", true, true},
    {TID_HIGH_SYSTEM_FUN_TOOL, "00030005", true, false},
    {TID_HIGH_SYSTEM_BASE_TOOL, "00030015", true, false},
    {TID_HIGH_SYSTEM_APP, "00030017", false, false},
};

const TitleKind* titleKind(u32 tidHigh) {
    for (const TitleKind& kind : titleKinds)
        if (kind.tidHigh == tidHigh) return &kind;
    return nullptr;
}
