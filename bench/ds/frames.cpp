// The frame benchmark of the DS build: the storage program with a main of its
// own that times, in vertical blanks, the card's raw sector throughput, a
// straight copy of an install's bytes through the same storage stack (with
// large buffers, then in the install's 128-byte pieces, then with its
// progress bar as well), a whole flashcard install of /roms/game.nds by the
// system's own flow, the same install and its straight copy with a 16 MiB
// template (fat:/bench16.nds, this image with a larger embedded template),
// and the start-up to the main menu by the system's own main. The counts go
// to fat:/bench.txt once everything is done (nothing is written while a
// figure is taken), then the console switches off. bench/ds_frames
// makes the card, runs DeSmuME and reads the file back with mtools.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "browser.h"
#include "cflash.h"
#include "console_frontend.h"
#include "devices.h"
#include "fat_internal.h"
#include "fat_volume.h"
#include "image_summary.h"
#include "install.h"
#include "keys.h"
#include "menu.h"
#include "message.h"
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
const int RUNS = 8;  // of the bundled template's copies and installs; bench/ds_frames adds them up

// What the FAT layer asks of the card: commands and the sectors they move.
struct Commands {
    unsigned long commands;
    unsigned long sectors;
};

struct Figure {
    const char* name;
    u64 frames;
    unsigned long bytes;
    bool ok;
    Commands card;
};

Figure figures[80];
int figureCount = 0;

Commands counted;
Commands countedAtStart;
BlockDevice cardDevice;

bool countedRead(void* context, uint32_t sector, uint32_t count, void* buffer) {
    counted.commands++;
    counted.sectors += count;
    return cardDevice.readSectors(context, sector, count, buffer);
}

bool countedWrite(void* context, uint32_t sector, uint32_t count, const void* buffer) {
    counted.commands++;
    counted.sectors += count;
    return cardDevice.writeSectors(context, sector, count, buffer);
}

// The card's volume counts what it asks of the card from now on.
void countCommands() {
    const devoptab_t* device = dsDeviceAt(dsDefaultSlot());
    FatVolume* volume = device ? (FatVolume*)device->deviceData : nullptr;
    if (!volume) return;
    cardDevice = volume->device;
    volume->device.readSectors = countedRead;
    volume->device.writeSectors = countedWrite;
}

// The frame a figure starts at; the card's commands count from here too.
u64 figureStart() {
    countedAtStart = counted;
    return dsFrameCount();
}

void record(const char* name, u64 start, unsigned long bytes, bool ok) {
    Commands card = {counted.commands - countedAtStart.commands,
                     counted.sectors - countedAtStart.sectors};
    figures[figureCount++] = {name, dsFrameCount() - start, bytes, ok, card};
}

alignas(4) uint8_t sectors[RAW_RUN * 512];

void rawRead() {
    const DiscInterface* card = cflashInterface();
    u64 start = figureStart();
    bool ok = true;
    for (uint32_t at = 0; at < RAW_READ_SECTORS && ok; at += RAW_RUN)
        ok = card->readSectors(at, RAW_RUN, sectors);
    record("raw-read", start, RAW_READ_SECTORS * 512ul, ok);
}

void rawWrite() {
    const DiscInterface* card = cflashInterface();
    memset(sectors, 0x5A, sizeof sectors);
    u64 start = figureStart();
    bool ok = true;
    for (uint32_t at = 0; at < RAW_WRITE_SECTORS && ok; at += RAW_RUN)
        ok = card->writeSectors(RAW_WRITE_FIRST + at, RAW_RUN, sectors);
    record("raw-write", start, RAW_WRITE_SECTORS * 512ul, ok);
}

// One file to another in pieces of `piece` bytes, with the progress bar
// drawn after each when asked; the bytes copied. A straight copy (pieces of
// the large buffer) goes past the C library's stream buffers, to the FAT
// layer in whole pieces; the install's small pieces go through them, as the
// install's do. The file's first bytes stay in `first` when given.
long copy(const char* from, const char* to, uint8_t* buffer, size_t piece, bool bar,
          uint8_t* first = nullptr, size_t firstSize = 0) {
    FILE* in = fopen(from, "rb");
    FILE* out = in ? fopen(to, "wb") : nullptr;
    if (in && out && piece >= COPY_BUFFER) {
        setvbuf(in, nullptr, _IONBF, 0);
        setvbuf(out, nullptr, _IONBF, 0);
    }
    struct stat st = {};
    bool ok = in && out && stat(from, &st) == 0;
    long total = 0;
    while (ok) {
        size_t got = fread(buffer, 1, piece, in);
        if (got == 0) break;
        if (first && (size_t)total < firstSize) {
            size_t kept = firstSize - (size_t)total < got ? firstSize - (size_t)total : got;
            memcpy(first + total, buffer, kept);
        }
        ok = fwrite(buffer, 1, got, out) == got;
        total += (long)got;
        if (bar) printProgress((unsigned long long)total, (unsigned long long)st.st_size);
    }
    if (bar) clearProgressBar();
    if (out && fclose(out) != 0) ok = false;
    if (in) fclose(in);
    return ok ? total : -1;
}

const char* const WORKING = "fat:/bench/working.nds";
const char* const FORWARDER = "fat:/bench/forwarder.nds";

// What an install leaves: the working copy and the forwarder, each written once.
void straightCopy(const char* name, size_t piece, bool bar) {
    uint8_t* buffer = (uint8_t*)malloc(COPY_BUFFER);
    mkdir("fat:/bench", 0777);
    u64 start = figureStart();
    long first = buffer ? copy("nitro:/flashcard.nds", WORKING, buffer, piece, bar) : -1;
    long second = first > 0 ? copy(WORKING, FORWARDER, buffer, piece, bar) : -1;
    record(name, start, first > 0 && second > 0 ? (unsigned long)(first + second) : 0,
           first > 0 && second > 0);
    free(buffer);
    remove(WORKING);
    remove(FORWARDER);
}

// The floor of a whole flashcard install: what it writes, straight, and
// the waits its flow makes. The template copied to the working copy; the
// working copy opened for update and its header, banner (2,112 bytes at
// the header's banner offset) and path field written, as the build writes
// them; the flow's three frame waits ("Install Size: ", the free-space
// line, "Creating forwarder..."); the forwarder copied from the working
// copy; the wait for A or B at the end. Every file is closed as the
// install closes it, and so flushed as often.
void installFloor(const char* name) {
    enum : size_t { HEADER = 4096, BANNER = 0x840, BANNER_OFFSET_AT = 0x68 };
    benchKeysReleased();
    uint8_t* buffer = (uint8_t*)malloc(COPY_BUFFER);
    static uint8_t header[HEADER];
    static uint8_t banner[BANNER];
    static char field[FLASHCARD_PATH_LENGTH] = "/roms/game.nds";
    mkdir("fat:/bench", 0777);
    u64 start = figureStart();
    long first = buffer ? copy("nitro:/flashcard.nds", WORKING, buffer, COPY_BUFFER, false, header,
                               sizeof header)
                        : -1;
    uint32_t bannerOffset =
        (uint32_t)header[BANNER_OFFSET_AT] | (uint32_t)header[BANNER_OFFSET_AT + 1] << 8 |
        (uint32_t)header[BANNER_OFFSET_AT + 2] << 16 | (uint32_t)header[BANNER_OFFSET_AT + 3] << 24;
    FILE* f = first > 0 ? fopen(WORKING, "rb+") : nullptr;
    bool ok = f && fwrite(header, 1, sizeof header, f) == sizeof header &&
              fseek(f, (long)bannerOffset, SEEK_SET) == 0 &&
              fwrite(banner, 1, sizeof banner, f) == sizeof banner &&
              fseek(f, FLASHCARD_PATH_OFFSET, SEEK_SET) == 0 &&
              fwrite(field, 1, sizeof field, f) == sizeof field;
    if (f && fclose(f) != 0) ok = false;
    for (int wait = 0; wait < 3; wait++) swiWaitForVBlank();
    long second = ok ? copy(WORKING, FORWARDER, buffer, COPY_BUFFER, false) : -1;
    keyWait(KEY_A | KEY_B);
    ok = ok && second > 0;
    record(name, start, ok ? (unsigned long)(first + second) : 0, ok);
    free(buffer);
    remove(WORKING);
    remove(FORWARDER);
}

void wholeInstall(const char* name) {
    benchKeysReleased();
    u64 start = figureStart();
    bool ok = installFc(consoleFrontend(), "/roms/game.nds");
    // The bytes it leaves: the forwarder and the working copy.
    struct stat forwarder = {}, working = {};
    stat("fat:/forwarders/game.nds", &forwarder);
    stat(FLASHCARD_TEMPLATE_COPY, &working);
    record(name, start, (unsigned long)(forwarder.st_size + working.st_size), ok);
}

// The browser in folders of many images (bench/ds_frames makes them): a page
// change near the start and at the deepest page, each way, and a highlight
// move onto a file, whose details are read. Two RIGHT presses go from a
// page's first entry to the next page's; UP from there is a page change
// back, DOWN one forward again.
struct Folder {
    const char* path;
    int deepest;
    const char* first;
    const char* deep;
    const char* highlight;
    const char* open;     // from the call into the browser to page 1 of the folder shown
    const char* journey;  // from page 1 to the deepest page, two presses a page
};

const Folder FOLDERS[] = {
    {"list100", 4, "page-first-100", "page-deep-100", "highlight-100", "open-100", "journey-100"},
    {"list1000", 49, "page-first-1000", "page-deep-1000", "highlight-1000", "open-1000",
     "journey-1000"},
    {"list5000", 249, "page-first-5000", "page-deep-5000", "highlight-5000", "open-5000",
     "journey-5000"},
};

u32 journey[2 * 250];
const u32 UP[] = {KEY_UP};
const u32 DOWN[] = {KEY_DOWN};
const u32 LEAVE[] = {KEY_X};                // the browser stays in the folder
const u32 UP_AND_LEAVE[] = {KEY_B, KEY_X};  // back to the card's root first
const Folder* folder;
int stage;
u64 pageUp;
u64 mark;

void browserStep(u64 frames) {
    switch (stage++) {
        case 0:  // on page 1
            figures[figureCount++] = {folder->open, dsFrameCount() - mark, 0, true, {}};
            benchKeys(UP, 1, browserStep);
            break;
        case 1:
            pageUp = frames;
            benchKeys(DOWN, 1, browserStep);
            break;
        case 2: {
            figures[figureCount++] = {
                folder->first, pageUp > frames ? pageUp : frames, 0, true, {}};
            int presses = 2 * (folder->deepest - 1);
            for (int i = 0; i < presses; i++) journey[i] = KEY_RIGHT;
            benchKeys(journey, presses, browserStep);
            mark = dsFrameCount();
            break;
        }
        case 3:  // on the deepest page
            figures[figureCount++] = {folder->journey, dsFrameCount() - mark, 0, true, {}};
            benchKeys(UP, 1, browserStep);
            break;
        case 4:
            pageUp = frames;
            benchKeys(DOWN, 1, browserStep);
            break;
        case 5:
            figures[figureCount++] = {folder->deep, pageUp > frames ? pageUp : frames, 0, true, {}};
            benchKeys(LEAVE, 1, nullptr);
            break;
    }
}

void highlightStep(u64 frames) {
    figures[figureCount++] = {folder->highlight, frames, 0, true, {}};
    benchKeys(UP_AND_LEAVE, 2, nullptr);
}

// Where the browser lists `name` at the card's root: it shows folders and
// names with an image extension, in the order of the entries on the card.
int rootIndex(const char* name) {
    DIR* dir = opendir("fat:/");
    if (!dir) return -1;
    int index = 0, found = -1;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        bool image = strstr(entry->d_name, ".nds") || strstr(entry->d_name, ".NDS") ||
                     strstr(entry->d_name, ".dsi") || strstr(entry->d_name, ".DSI") ||
                     strstr(entry->d_name, ".ids") || strstr(entry->d_name, ".IDS") ||
                     strstr(entry->d_name, ".app") || strstr(entry->d_name, ".APP");
        if (entry->d_type != DT_DIR && !image) continue;
        if (strcmp(entry->d_name, name) == 0) found = index;
        index++;
    }
    closedir(dir);
    return found;
}

void browser() {
    for (const Folder& f : FOLDERS) {
        folder = &f;
        int index = rootIndex(f.path);
        if (index < 0) {
            figures[figureCount++] = {f.open, 0, 0, false, {}};
            continue;
        }
        // From the root: down to the folder, into it, on to page 1.
        int presses = 0;
        for (int i = 0; i < index; i++) journey[presses++] = KEY_DOWN;
        journey[presses++] = KEY_A;
        journey[presses++] = KEY_RIGHT;
        journey[presses++] = KEY_RIGHT;
        stage = 0;
        benchKeys(journey, presses, browserStep);
        mark = dsFrameCount();
        installMenu();
        // Back in the folder, which the browser kept: page 0, one move down.
        benchKeys(DOWN, 1, highlightStep);
        installMenu();
    }
    benchKeys(nullptr, 0, nullptr);
}

void writeFigures() {
    FILE* out = fopen("fat:/bench.txt", "w");
    if (!out) return;
    for (int i = 0; i < figureCount; i++)
        fprintf(out, "%s %llu %lu %s %lu %lu\n", figures[i].name,
                (unsigned long long)figures[i].frames, figures[i].bytes,
                figures[i].ok ? "ok" : "failed", figures[i].card.commands, figures[i].card.sectors);
    fprintf(out, "end\n");
    fclose(out);
}

// Where a page change's time goes: a folder of 1,000 images read to its end
// by the FAT layer itself, then through the device table's readdir, then
// with the browser's tests of each entry as well.
bool listedLikeTheBrowser(const struct dirent* entry) {
    static const char* const extensions[] = {".nds", ".ids", ".app", ".dsi",
                                             ".NDS", ".APP", ".DSI", ".IDS"};
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) return false;
    if (entry->d_type == DT_DIR) return true;
    for (const char* extension : extensions)
        if (strstr(entry->d_name, extension)) return true;
    return false;
}

void listing() {
    const devoptab_t* device = dsDeviceAt(dsDefaultSlot());
    FatVolume* volume = device ? (FatVolume*)device->deviceData : nullptr;
    int error = 0;
    unsigned long count = 0;
    static FatEntry entry;
    u64 start = figureStart();
    FatDir* fat = volume ? fatOpendir(volume, "/list1000", &error) : nullptr;
    while (fat && fatReaddir(fat, &entry) == 0) count++;
    if (fat) fatClosedir(fat);
    record("list-fat-1000", start, 0, count >= 1000);
    for (int tests = 0; tests < 2; tests++) {
        count = 0;
        start = figureStart();
        DIR* dir = opendir("fat:/list1000");
        while (struct dirent* e = dir ? readdir(dir) : nullptr)
            if (!tests || listedLikeTheBrowser(e)) count++;
        if (dir) closedir(dir);
        record(tests ? "list-browser-1000" : "list-readdir-1000", start, 0, count >= 1000);
    }
}

// Scanlines (263 a frame) since the program started: the frame counter
// goes on at the vertical blank, which begins at line 192.
u64 lineClock() {
    u64 frame;
    u32 line;
    do {
        frame = dsFrameCount();
        line = *(volatile u16*)0x04000006 & 0x1FF;
    } while (frame != dsFrameCount());
    return frame * 263 + (line + 263 - 192) % 263;
}

void recordLines(const char* name, u64 startLine, bool ok) {
    figures[figureCount++] = {name, lineClock() - startLine, 0, ok, {}};
}

// The parts of a page change deep in a folder of 1,000 images, in scanlines:
// a page's 21 entries read from a kept place, the details of an image
// (printItem), the menu of 20 long names drawn (printMenu).
void pageParts() {
    static char names[21][FAT_NAME_BYTES];
    DIR* dir = opendir("fat:/list1000");
    long place = -1;
    for (int index = 0; dir && index < 980; index++)
        if (!readdir(dir)) break;
    if (dir) place = telldir(dir);
    if (dir) closedir(dir);
    u64 start = lineClock();
    dir = place >= 0 ? opendir("fat:/list1000") : nullptr;
    int read = 0;
    if (dir) {
        seekdir(dir, place);
        while (read < 21 && readdir(dir)) read++;
        closedir(dir);
    }
    recordLines("part-list", start, read == 21);
    dir = opendir("fat:/list1000");
    for (int index = 0; dir && index < 1000; index++) {
        struct dirent* e = readdir(dir);
        if (!e) break;
        if (index >= 980) strcpy(names[index - 980], e->d_name);
    }
    if (dir) closedir(dir);
    char path[FAT_NAME_BYTES + 32];
    snprintf(path, sizeof path, "fat:/list1000/%s", names[0]);
    start = lineClock();
    printRomInfo(path);
    recordLines("part-item", start, true);
    Menu* menu = newMenu();
    for (int i = 0; menu && i < 20; i++) addMenuItem(menu, names[i], path, false);
    start = lineClock();
    printMenu(menu);
    recordLines("part-menu", start, menu != nullptr);
    freeMenu(menu);
    // The progress bar of a copy: thirty marks, one at a time.
    clearProgressBar();
    start = lineClock();
    for (int mark = 1; mark <= 30; mark++) printProgress(mark * 1000ull, 30000ull);
    recordLines("part-bar", start, true);
    clearProgressBar();
    consoleSelect(&bottomScreen);
}

// The install again with the template of fat:/bench16.nds (bench/ds_frames
// makes it), beside the straight copy of the same bytes.
void largeTemplate() {
    if (!nitroFSInit("fat:/bench16.nds")) {
        figures[figureCount++] = {"copy-floor-16m", 0, 0, false, {}};
        figures[figureCount++] = {"install-floor-16m", 0, 0, false, {}};
        return;
    }
    straightCopy("copy-floor-16m", COPY_BUFFER, false);
    installFloor("install-floor-16m");
    remove("fat:/forwarders/game.nds");  // a fresh install, no "Replace it?"
    wholeInstall("install-16m");
}

// The main menu's choices down to "Shut Down", chosen.
const u32 SHUT_DOWN[] = {KEY_DOWN, KEY_DOWN, KEY_A};

}  // namespace

// The system's own main (source/main.cpp, renamed for this image).
int brindlewickMain(int argc, char** argv);

int main(int argc, char** argv) {
    // Start-up as the program does it, up to the main menu's first look at
    // the buttons (the menu is drawn by then); the counter runs from the
    // program's start. Shut Down then leaves the consoles and both
    // filesystems set up for what follows.
    benchKeys(SHUT_DOWN, 3, nullptr);
    brindlewickMain(argc, argv);
    u64 menuAt = benchScriptStartedAt();
    if (menuAt == 0) return 0;
    figures[figureCount++] = {"startup", menuAt, 0, true, {}};
    // The free-cluster count, which the first allocation needs, is made
    // before any figure is taken: a sweep of the whole table, once a mount.
    {
        u64 start = figureStart();
        struct statvfs fs;
        record("free-count", start, 0, statvfs("fat:/", &fs) == 0);
    }
    countCommands();
    swiWaitForVBlank();
    browser();
    listing();
    pageParts();
    rawRead();
    rawWrite();
    // A few frames each: taken RUNS times, so that where a frame's end
    // falls weighs less.
    for (int run = 0; run < RUNS; run++) straightCopy("copy-floor", COPY_BUFFER, false);
    for (int run = 0; run < RUNS; run++) straightCopy("copy-pieces", 128, false);
    for (int run = 0; run < RUNS; run++) straightCopy("copy-pieces-bar", 128, true);
    for (int run = 0; run < RUNS; run++) installFloor("install-floor");
    for (int run = 0; run < RUNS; run++) {
        remove("fat:/forwarders/game.nds");  // a fresh install, no "Replace it?"
        wholeInstall("install");
    }
    largeTemplate();
    writeFigures();
    return 0;
}
