// The ROM reader over an arbitrary image: both headers, the banner at
// whatever bannerOffset the image holds, the title in every language slot
// (first line and whole), the size, and the summary printed onto the upper
// console in every firmware language.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "main.h"
#include "rom.h"

namespace {

constexpr int LANGUAGES = 8;

// The summary stays on the upper screen, which stays selected, with the
// cursor on the grid.
void checkConsole(const char* after) {
    const PrintConsole* top = hostScreen(true);
    if (!top) fuzz::finding(std::string("no upper console after ") + after);
    if (top->cursorX < 0 || top->cursorX >= CONSOLE_COLUMNS || top->cursorY < 0 ||
        top->cursorY >= CONSOLE_ROWS)
        fuzz::finding(std::string("cursor off the grid after ") + after);
    PrintConsole* selected = consoleSelect(&topScreen);
    if (selected != &topScreen)
        fuzz::finding(std::string("upper console not selected after ") + after);
}

void checkTitles(sNDSBannerExt* banner) {
    char out[NDS_TITLE_OUT_SIZE + 16];
    for (int slot = 0; slot < LANGUAGES; slot++) {
        hostSetLanguage(slot);
        for (bool full : {false, true}) {
            memset(out, 0x7E, sizeof out);
            if (!getGameTitle(banner, out, full)) fuzz::finding("no title from a banner");
            if (out[NDS_BANNER_TITLE_UNITS] != 0) fuzz::finding("title not terminated at 128");
            for (size_t i = NDS_TITLE_OUT_SIZE; i < sizeof out; i++)
                if (out[i] != 0x7E) fuzz::finding("title written past its 129 bytes");
            if (!full && memchr(out, '\n', strlen(out))) fuzz::finding("first line holds a break");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& card = fuzz::cardDirectory("sd");
    if (!fuzz::setUpHost(true, card, "", "")) fuzz::finding("no card");
    fuzz::writeCardFile(card, "/game.nds", data, size);
    const char* path = "sd:/game.nds";

    tDSiHeader* header = getRomHeader(path);
    tNDSHeader* ds = getRomHeaderNDS(path);
    if (!header || !ds) fuzz::finding("a file that opens gave no header");
    const size_t dsBytes = size < sizeof(tNDSHeader) ? size : sizeof(tNDSHeader);
    if (memcmp(ds, data, dsBytes) != 0 || memcmp(header, data, dsBytes) != 0)
        fuzz::finding("a header that is not the file's first bytes");
    // A banner is given exactly when its offset is not 0 and it lies wholly
    // in the file (an unknown version measured as the original length).
    RomBannerStatus status;
    sNDSBannerExt* banner = getRomBannerStatus(path, &status);
    // bannerOffset as the header record holds it: zero past a short file's end.
    u32 offset = 0;
    for (size_t i = 0; i < 4; i++)
        if (0x68 + i < size) offset |= (u32)data[0x68 + i] << (8 * i);
    u16 version = 0;
    if (offset && (unsigned long long)offset + 2 <= size)
        version = (u16)(data[offset] | data[offset + 1] << 8);
    unsigned long long length = romBannerLength(version);
    if (length == 0) length = NDS_BANNER_SIZE_ORIGINAL;
    const bool whole = offset && (unsigned long long)offset + length <= size;
    if ((banner != nullptr) != whole) fuzz::finding("a banner given or refused against its place");
    if ((status == ROM_BANNER_NONE) != (offset == 0)) fuzz::finding("offset 0 not told apart");
    if (banner && memcmp(banner, data + offset, length) != 0)
        fuzz::finding("a banner that is not the file's bytes at its offset");
    if (banner) checkTitles(banner);
    if (getRomSize(path) != size) fuzz::finding("size differs from the file's length");
    for (int language = 0; language < LANGUAGES; language++) {
        hostSetLanguage(language);
        printRomInfo(path);
        checkConsole("printRomInfo");
    }
    printRomInfo(nullptr);
    checkConsole("printRomInfo(null)");
    free(banner);
    free(ds);
    free(header);
    return 0;
}
