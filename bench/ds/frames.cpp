// The frame benchmark of the DS build: the storage program with a main of its
// own that times, in vertical blanks, the card's raw sector throughput, a
// straight copy of an install's bytes through the same storage stack (with
// large buffers, then in the install's 128-byte pieces, then with its
// progress bar as well), and a whole flashcard install of /roms/game.nds by
// the system's own flow. The
// counts go to fat:/bench.txt once everything is done (nothing is written
// while a figure is taken), then the console switches off. bench/ds_frames
// makes the card, runs DeSmuME and reads the file back with mtools.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "cflash.h"
#include "install.h"
#include "nitrofs.h"
#include "screens.h"
#include "start.h"

namespace {

const uint32_t RAW_READ_SECTORS = 2048;  // 1 MiB from the card's start
// The gap between the partition table and the volume (the card has its
// volume at sector 2048): written raw without touching a file.
const uint32_t RAW_WRITE_FIRST = 16;
const uint32_t RAW_WRITE_SECTORS = 1024;
const uint32_t RAW_RUN = 32;  // sectors per driver call
const size_t COPY_BUFFER = 32 * 1024;

struct Figure {
    const char* name;
    u64 frames;
    unsigned long bytes;
    bool ok;
};

Figure figures[12];
int figureCount = 0;

void record(const char* name, u64 start, unsigned long bytes, bool ok) {
    figures[figureCount++] = {name, dsFrameCount() - start, bytes, ok};
}

alignas(4) uint8_t sectors[RAW_RUN * 512];

void rawRead() {
    const DiscInterface* card = cflashInterface();
    u64 start = dsFrameCount();
    bool ok = true;
    for (uint32_t at = 0; at < RAW_READ_SECTORS && ok; at += RAW_RUN)
        ok = card->readSectors(at, RAW_RUN, sectors);
    record("raw-read", start, RAW_READ_SECTORS * 512ul, ok);
}

void rawWrite() {
    const DiscInterface* card = cflashInterface();
    memset(sectors, 0x5A, sizeof sectors);
    u64 start = dsFrameCount();
    bool ok = true;
    for (uint32_t at = 0; at < RAW_WRITE_SECTORS && ok; at += RAW_RUN)
        ok = card->writeSectors(RAW_WRITE_FIRST + at, RAW_RUN, sectors);
    record("raw-write", start, RAW_WRITE_SECTORS * 512ul, ok);
}

// One file to another in pieces of `piece` bytes, with the progress bar
// drawn after each when asked; the bytes copied.
long copy(const char* from, const char* to, uint8_t* buffer, size_t piece, bool bar) {
    FILE* in = fopen(from, "rb");
    FILE* out = in ? fopen(to, "wb") : nullptr;
    struct stat st = {};
    bool ok = in && out && stat(from, &st) == 0;
    long total = 0;
    while (ok) {
        size_t got = fread(buffer, 1, piece, in);
        if (got == 0) break;
        ok = fwrite(buffer, 1, got, out) == got;
        total += (long)got;
        if (bar) printProgressBar((float)total / (float)st.st_size);
    }
    if (bar) clearProgressBar();
    if (out && fclose(out) != 0) ok = false;
    if (in) fclose(in);
    return ok ? total : -1;
}

// What an install leaves: the working copy and the forwarder, each written once.
void straightCopy(const char* name, size_t piece, bool bar) {
    uint8_t* buffer = (uint8_t*)malloc(COPY_BUFFER);
    mkdir("fat:/bench", 0777);
    u64 start = dsFrameCount();
    long first = buffer ? copy("nitro:/flashcard.nds", "fat:/bench/working.nds", buffer, piece, bar) : -1;
    long second = first > 0 ? copy("fat:/bench/working.nds", "fat:/bench/forwarder.nds", buffer,
                                   piece, bar)
                            : -1;
    record(name, start, first > 0 && second > 0 ? (unsigned long)(first + second) : 0,
           first > 0 && second > 0);
    free(buffer);
    remove("fat:/bench/working.nds");
    remove("fat:/bench/forwarder.nds");
}

void wholeInstall() {
    u64 start = dsFrameCount();
    bool ok = installFc("/roms/game.nds");
    // The bytes it leaves: the forwarder and the working copy.
    struct stat forwarder = {}, working = {};
    stat("fat:/forwarders/game.nds", &forwarder);
    stat(FLASHCARD_TEMPLATE_COPY, &working);
    record("install", start, (unsigned long)(forwarder.st_size + working.st_size), ok);
}

void writeFigures() {
    FILE* out = fopen("fat:/bench.txt", "w");
    if (!out) return;
    for (int i = 0; i < figureCount; i++)
        fprintf(out, "%s %llu %lu %s\n", figures[i].name, (unsigned long long)figures[i].frames,
                figures[i].bytes, figures[i].ok ? "ok" : "failed");
    fprintf(out, "end\n");
    fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    videoSetMode(MODE_0_2D);
    videoSetModeSub(MODE_0_2D);
    vramSetBankA(VRAM_A_MAIN_BG);
    vramSetBankC(VRAM_C_SUB_BG);
    consoleInit(&topScreen, 3, BgType_Text4bpp, BgSize_T_256x256, 31, 0, true, true);
    consoleInit(&bottomScreen, 3, BgType_Text4bpp, BgSize_T_256x256, 31, 0, false, true);
    if (!fatInitDefault()) return 0;
    if (!nitroFSInit(NULL) && !(argc >= 1 && argv && argv[0] && nitroFSInit(argv[0])) &&
        !nitroFSInit("/Brindlewick.nds"))
        return 0;
    // The free-cluster count, which the first allocation needs, is made
    // before any figure is taken: a sweep of the whole table, once a mount.
    {
        u64 start = dsFrameCount();
        struct statvfs fs;
        record("free-count", start, 0, statvfs("fat:/", &fs) == 0);
    }
    swiWaitForVBlank();
    rawRead();
    rawWrite();
    straightCopy("copy-floor", COPY_BUFFER, false);
    straightCopy("copy-pieces", 128, false);
    straightCopy("copy-pieces-bar", 128, true);
    wholeInstall();
    writeFigures();
    return 0;
}
