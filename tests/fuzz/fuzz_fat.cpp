// The DS build's FAT layer over an arbitrary card (see fuzz_card.h): mounted
// bare or through its partition table, every directory listed, every file
// read to its end and checked against its size, paths resolved, then a small
// file written, read back and removed, and the volume unmounted.
#include <cstdio>
#include <string>

#include "blockdev.h"
#include "fat_volume.h"
#include "fuzz_card.h"

namespace {

// Runs one fuzzer input as a card through a full mount, walk, write and unmount. The two card
// callbacks link the FAT layer to the in-memory card, list and readFile call on each other's
// results while sharing one Walk, and finding ends the run when a check fails. Errors from the FAT
// layer itself are mostly tolerated, since a damaged card may cause them; only broken promises
// count. The limits here keep a looping or huge directory tree from running on.
constexpr int MAX_DEPTH = 8;
constexpr int MAX_ENTRIES = 3000;
constexpr uint32_t MAX_READ = 1 << 20;

bool cardRead(void* context, uint32_t sector, uint32_t count, void* buffer) {
    auto* card = static_cast<fuzz_card::Card*>(context);
    for (uint32_t i = 0; i < count; i++) {
        if (!card->read(sector + i, static_cast<uint8_t*>(buffer) + i * fuzz_card::SECTOR))
            return false;
    }
    return true;
}

bool cardWrite(void* context, uint32_t sector, uint32_t count, const void* buffer) {
    auto* card = static_cast<fuzz_card::Card*>(context);
    for (uint32_t i = 0; i < count; i++) {
        if (!card->write(sector + i, static_cast<const uint8_t*>(buffer) + i * fuzz_card::SECTOR))
            return false;
    }
    return true;
}

// Totals for the whole walk, not per directory or file, so MAX_ENTRIES and MAX_READ bound one
// input's work.
struct Walk {
    int entries = 0;
    uint32_t bytesRead = 0;
};

// Aborting is what makes the fuzzer record the input as a crash.
[[noreturn]] void finding(const std::string& what) {
    fprintf(stderr, "finding: %s\n", what.c_str());
    abort();
}

void readFile(FatVolume* volume, const std::string& path, uint32_t listedSize, Walk* walk) {
    int error = 0;
    FatFile* file = fatOpen(volume, path.c_str(), FAT_OPEN_READ, &error);
    if (!file) return;
    (void)listedSize;  // a mutated directory may hold the name twice: open takes the first
    // 5000 is not a multiple of the 512-byte sector (9 sectors and 392 bytes), so later reads
    // start in the middle of a sector.
    static uint8_t buffer[5000];
    uint32_t total = 0;
    // The limit is tested before each read, so the last one may pass it by up to 4999 bytes.
    while (walk->bytesRead < MAX_READ) {
        int32_t n = fatRead(file, buffer, sizeof buffer, &error);
        if (n < 0) break;
        if ((uint32_t)n > sizeof buffer) finding("a read gave more than asked");
        total += (uint32_t)n;
        walk->bytesRead += (uint32_t)n;
        if (n == 0) break;
    }
    // Compared with the size of the file actually opened. Stopping early at the limit or on an
    // error is fine, as only too many bytes is a finding.
    if (total > fatFileSize(file)) finding("read past the size: " + path);
    uint32_t position = 0;
    // Seeks to three bytes before the end and asks for ten, so the read crosses the end of the
    // file. Results are ignored, as a file shorter than three bytes may refuse the seek.
    fatSeek(file, -3, 2, &position);
    fatRead(file, buffer, 10, &error);
    fatSeek(file, 1, 0, &position);
    fatRead(file, buffer, 700, &error);
    if (fatClose(file) != 0) {
        // Nothing was written: closing a read has nothing to flush.
        finding("closing a file opened for reading failed: " + path);
    }
}

void list(FatVolume* volume, const std::string& path, int depth, Walk* walk) {
    if (depth > MAX_DEPTH) return;
    int error = 0;
    FatDir* dir = fatOpendir(volume, path.empty() ? "/" : path.c_str(), &error);
    if (!dir) return;
    std::vector<FatEntry> entries;
    FatEntry entry;
    while (walk->entries < MAX_ENTRIES && fatReaddir(dir, &entry) == 0) {
        walk->entries++;
        if (strnlen(entry.name, FAT_NAME_BYTES) >= FAT_NAME_BYTES)
            finding("a name without its end");
        entries.push_back(entry);
    }
    fatClosedir(dir);
    for (const FatEntry& e : entries) {
        if (strcmp(e.name, ".") == 0 || strcmp(e.name, "..") == 0) continue;
        std::string child = path + "/" + e.name;
        FatStat st;
        fatStat(volume, child.c_str(), &st);
        if (e.directory)
            list(volume, child, depth + 1, walk);
        else
            readFile(volume, child, e.size, walk);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_card::Card card;
    if (!fuzz_card::parse(data, size, &card)) return 0;
    BlockDevice device = {&card, cardRead, cardWrite, card.sectorCount};
    int error = 0;
    FatVolume* volume = fatMount(&device, &error);
    if (!volume) return 0;
    Walk walk;
    list(volume, "", 0, &walk);
    FatSpace space;
    fatSpace(volume, &space);
    fatChdir(volume, "/_nds");
    fatMkdir(volume, "/fuzz made this");
    FatFile* file =
        fatOpen(volume, "/fuzz made this/A Forwarder.nds",
                FAT_OPEN_WRITE | FAT_OPEN_READ | FAT_OPEN_CREATE | FAT_OPEN_TRUNCATE, &error);
    if (file) {
        static uint8_t bytes[3000];
        for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = (uint8_t)(i * 7);
        int32_t written = fatWrite(file, bytes, sizeof bytes, &error);
        uint32_t position = 0;
        fatSeek(file, 0, 0, &position);
        static uint8_t back[3000];
        int32_t got = fatRead(file, back, sizeof back, &error);
        if (written == (int32_t)sizeof bytes && got == written &&
            memcmp(bytes, back, sizeof bytes) != 0)
            finding("a file read back differs from what was written");
        fatClose(file);
    }
    fatRemove(volume, "/fuzz made this/A Forwarder.nds");
    fatRemove(volume, "/fuzz made this");
    fatUnmount(volume);
    return 0;
}
