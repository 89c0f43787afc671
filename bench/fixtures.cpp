// Writes the benchmarks' inputs: program images with large user templates,
// game images of given sizes, and listings of many game images.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "romwriter.h"
#include "templates.h"

namespace fs = std::filesystem;
using romwriter::Bytes;

namespace {

const char USAGE[] =
    "usage: bench_fixtures images DIR TEMPLATE_MIB\n"
    "       bench_fixtures game FILE SIZE_MIB\n"
    "       bench_fixtures listing DIR COUNT\n"
    "       bench_fixtures long-listing DIR COUNT\n"
    "images:  DIR/Brindlewick.dsi and .nds whose two templates are padded to TEMPLATE_MIB\n"
    "game:    a DS game image of SIZE_MIB with a banner and a game code of its own\n"
    "listing: COUNT game images in DIR, hard links to one image beside DIR\n"
    "long-listing: the same with names of 80 characters, as release names run\n";

// An unsigned 32-bit constant, so the sizes worked out from it are unsigned too: 16 * MIB is
// 16,777,216 bytes.
const uint32_t MIB = 1024 * 1024;

// Bytes that do not compress or repeat in a way a copy could exploit.
void padTo(Bytes& image, uint32_t size) {
    // The seed is fixed, so two runs write the same bytes. Both templates start from it and differ
    // only in what they held before the padding.
    uint32_t state = 0x9E3779B9u;
    // An image already at or past the size is left as it is; nothing is cut off.
    while (image.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat soonest: with an
        // odd factor and an odd increment the lowest bit just alternates.
        image.push_back(static_cast<uint8_t>(state >> 24));
    }
}

// The templates are padded before programImage gets them, so the padding ends up inside the
// program. Both file names get the same bytes.
void writeImages(const std::string& dir, uint32_t templateMib) {
    Bytes sdcard = images::sdcardTemplate();
    Bytes flashcard = images::flashcardTemplate();
    padTo(sdcard, templateMib * MIB);
    padTo(flashcard, templateMib * MIB);
    Bytes program = images::programImage(sdcard, flashcard);
    fs::create_directories(dir);
    romwriter::writeFile(dir + "/Brindlewick.dsi", program);
    romwriter::writeFile(dir + "/Brindlewick.nds", program);
}

Bytes gameImage(uint32_t size) {
    romwriter::RomSpec spec;
    spec.gameTitle = "BENCHGAME";
    spec.gameCode = "BNCE";
    spec.banner = romwriter::BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16("Bench Game\nA game of a set size");
    // The size is passed on as a minimum. writeListing passes 0, as its images only need to exist
    // and be readable as games.
    spec.minimumSize = size;
    return romwriter::buildRom(spec);
}

// Hard links cost a directory entry each, so a listing of 100,000 real
// images takes little more room than one; ext4 allows 65,000 links a file.
const long LINKS_PER_FILE = 60000;

// writeListing fills in one long, so each of the two formats must hold exactly one %ld. Six digits
// with leading zeros keep name order and number order the same: 42 gives game000042.nds.
const char SHORT_NAME[] = "game%06ld.nds";
// Numbered first, as release lists name their images.
const char LONG_NAME[] =
    "%06ld - A Game Title Long Enough For Its Release Name (Europe) (En,Fr,De,Es,It).nds";

void writeListing(const std::string& dir, long count, const char* nameFormat) {
    fs::create_directories(dir);
    Bytes image = gameImage(0);
    fs::path original;
    for (long i = 0; i < count; i++) {
        if (i % LINKS_PER_FILE == 0) {
            original = fs::path(dir).parent_path() / (fs::path(dir).filename().string() + "-" +
                                                      std::to_string(i / LINKS_PER_FILE) + ".nds");
            romwriter::writeFile(original.string(), image);
        }
        char name[128];
        snprintf(name, sizeof(name), nameFormat, i);
        fs::path link = fs::path(dir) / name;
        std::error_code ignored;
        fs::remove(link, ignored);
        fs::create_hard_link(original, link);
    }
}

long number(const char* text) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    // Only a whole positive number passes: "16" gives 16, while "16M", "0" and an empty text give
    // -1.
    return end && *end == '\0' && value > 0 ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, since argv[3] may only be read when it is there.
    if (argc != 4 || number(argv[3]) < 0) {
        fputs(USAGE, stderr);
        return 64;
    }
    std::string command = argv[1];
    long value = number(argv[3]);
    try {
        if (command == "images")
            writeImages(argv[2], static_cast<uint32_t>(value));
        else if (command == "game")
            romwriter::writeFile(argv[2], gameImage(static_cast<uint32_t>(value) * MIB));
        else if (command == "listing" || command == "long-listing")
            writeListing(argv[2], value, command == "listing" ? SHORT_NAME : LONG_NAME);
        else {
            fputs(USAGE, stderr);
            return 64;
        }
    } catch (const std::exception& e) {
        // Failures of the file system end here with status 1, apart from the 64 of a wrong call.
        fprintf(stderr, "bench_fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
