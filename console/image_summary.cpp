// The highlighted image's summary on the upper screen: title, size, label,
// game code and path.
#include "image_summary.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rom.h"
#include "screens.h"
#include "text.h"

// A header field of `size` bytes, not necessarily terminated, as shown.
static char* _shownField(char* out, size_t outSize, const char* field, size_t size) {
    char text[sizeof(((tNDSHeader*)0)->gameTitle) + 1] = {};
    memcpy(text, field, size < sizeof(text) - 1 ? size : sizeof(text) - 1);
    return shownText(out, outSize, text, false);
}

// A path or name as shown, in a buffer of its own (null without memory).
static char* _shownCopy(const char* text) {
    const size_t length = strlen(text) + 1;
    char* shown = (char*)malloc(length);
    return shown ? shownText(shown, length, text, false) : nullptr;
}

// Titles, labels and paths come from the image and the card: control bytes
// in them show as '?' (a title keeps its line breaks). An image without a
// banner shows its file name in the title's place.
static void _printRomDetails(const char* fpath, const tNDSHeader* header, sNDSBannerExt* banner) {
    char title[NDS_TITLE_OUT_SIZE];
    char shown[NDS_TITLE_OUT_SIZE];
    if (banner) {
        getGameTitle(banner, title, true);
        printf("%s\n\n", shownText(shown, sizeof(shown), title, true));
    } else {
        const char* slash = strrchr(fpath, '/');
        char* name = _shownCopy(slash ? slash + 1 : fpath);
        printf("%s\n\n", name ? name : "");
        free(name);
    }
    printf("Size: ");
    printBytes(getRomSize(fpath));
    printf("\n");
    const size_t titleSize = sizeof(header->gameTitle), codeSize = sizeof(header->gameCode);
    printf("Label: %.12s\n", _shownField(shown, sizeof(shown), header->gameTitle, titleSize));
    printf("Game Code: %.4s\n", _shownField(shown, sizeof(shown), header->gameCode, codeSize));
    char* path = _shownCopy(fpath);
    printf("\n%s\n", path ? path : "");
    free(path);
}

void printRomInfo(const char* fpath) {
    clearScreen(&topScreen);
    if (!fpath) return;
    tNDSHeader* header = getRomHeaderNDS(fpath);
    RomBannerStatus status;
    sNDSBannerExt* banner = getRomBannerStatus(fpath, &status);
    if (!header || status == ROM_BANNER_UNREADABLE)
        printf("Could not read banner.\n");
    else
        _printRomDetails(fpath, header, banner);
    free(banner);
    free(header);
}
