// Shared by the nitro: device's tests: the fixture image, image sources and
// the device's operations called as the standard library calls them.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nitrofs.h"
#include "test_support.h"

namespace nitro_test {

using romwriter::Bytes;
using testing_support::TempCard;

// Adding i >> 8 keeps the bytes from repeating every 256, so data read one 256-byte block off does
// not compare equal. With seed 1, b[0] is 1 and b[256] is 2, where i * 13 alone would give 1
// again.
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = uint8_t(seed + i * 13 + (i >> 8));
    return b;
}

inline const Bytes SDCARD = pattern(3000, 1);
inline const Bytes FLASHCARD = pattern(2000, 2);
inline const Bytes INNER = pattern(700, 3);
inline const Bytes DEEP = {'d', 'e', 'e', 'p'};
inline const Bytes ZERO = {};

// Root: sdcard.nds, flashcard.nds, dir/, empty/, zero.bin.
// dir: inner.bin, sub/ (deep.txt).
inline Bytes fixtureImage() {
    romwriter::RomSpec spec;
    spec.files = {{"/sdcard.nds", SDCARD},   {"/flashcard.nds", FLASHCARD},
                  {"/dir/inner.bin", INNER}, {"/dir/sub/deep.txt", DEEP},
                  {"/empty/", {}},           {"/zero.bin", ZERO}};
    return romwriter::buildRom(spec);
}

// 0x200 loader bytes in front of the image, "PASS" at `markOffset` of them.
inline Bytes loaderPrefixed(const Bytes& image, size_t markOffset) {
    Bytes out(NITRO_LOADER_SIZE, 0xCC);
    // The mark needs four bytes inside the prefix, so `markOffset` may be at most
    // NITRO_LOADER_SIZE - 4; 0xAC fills bytes 0xAC to 0xAF. The 0xCC filling keeps the mark from
    // turning up anywhere else in the prefix.
    memcpy(out.data() + markOffset, "PASS", 4);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// ---- the device's operations, called as the standard library calls them

inline int openFile(const char* path, nitroFSStruct* file, int errnoBefore = 0) {
    // The errno starts as `errnoBefore` and is returned only when the open fails. A failure that
    // left it untouched would return `errnoBefore`, which with the default 0 reads as success.
    _reent r{errnoBefore};
    if (nitroFSdevoptab.open_r(&r, file, path, 0, 0) == 0) return 0;
    return r._errno;
}

// The whole file through the device, or the open's errno.
struct ReadResult {
    int error = 0;
    Bytes data;
};

inline ReadResult readWhole(const char* path) {
    ReadResult result;
    nitroFSStruct file{};
    result.error = openFile(path, &file);
    if (result.error != 0) return result;
    _reent r{0};
    char chunk[257];  // an odd size, so that reads cross the file's end
    // A result of 0 or less ends the loop, so a failed read shows as data that is too short, not
    // in `error`. The 3000 bytes of SDCARD take eleven full chunks and one of 173.
    for (ssize_t n; (n = nitroFSdevoptab.read_r(&r, &file, chunk, sizeof(chunk))) > 0;)
        result.data.insert(result.data.end(), chunk, chunk + n);
    nitroFSdevoptab.close_r(&r, &file);
    return result;
}

struct StatResult {
    int result;
    int error;
    mode_t mode;
    off_t size;
};

inline StatResult statPath(const char* path) {
    _reent r{0};
    struct stat st = {};
    // A size of -1 in the result means that stat_r filled none in; 0 would look like an empty
    // file.
    st.st_size = -1;
    int result = nitroFSdevoptab.stat_r(&r, path, &st);
    return {result, r._errno, st.st_mode, st.st_size};
}

inline int changeDirectory(const char* path) {
    _reent r{0};
    return nitroFSdevoptab.chdir_r(&r, path) == 0 ? 0 : r._errno;
}

struct Listing {
    int openError = 0;
    std::vector<std::string> names;
    std::vector<mode_t> modes;
    std::vector<off_t> sizes;
    int endError = 0;
};

inline Listing listDirectory(const char* path) {
    Listing listing;
    nitroDIRStruct state{};
    DIR_ITER iter{0, &state};
    _reent r{0};
    if (nitroFSdevoptab.diropen_r(&r, &iter, path) == nullptr) {
        listing.openError = r._errno;
        return listing;
    }
    char name[NITRO_NAME_MAX + 1];
    struct stat st = {};
    // The bound ends a listing that a damaged table would otherwise keep going for ever.
    for (int guard = 0; guard < 100; guard++) {
        st.st_size = -1;
        if (nitroFSdevoptab.dirnext_r(&r, &iter, name, &st) != 0) break;
        listing.names.push_back(name);
        listing.modes.push_back(st.st_mode);
        listing.sizes.push_back(st.st_size);
    }
    // Taken before dirclose_r, which gets the same `r` and could change it. When the directory
    // does not open, the early return above leaves endError at 0.
    listing.endError = r._errno;
    nitroFSdevoptab.dirclose_r(&r, &iter);
    return listing;
}

// ---- the image sources

struct Source {
    const char* name;
    std::function<int(const TempCard&)> mount;
};

inline Bytes slot2;  // the host may keep the pointer it is given

inline int mountFile(const TempCard& card, const Bytes& image, bool dsi) {
    card.write("/image.nds", image);
    testing_support::HostSetup setup;
    setup.dsi = dsi;
    setup.sd = &card;
    setup.fat = &card;
    testing_support::setUpHost(setup);
    return nitroFSInit(dsi ? "sd:/image.nds" : "fat:/image.nds");
}

inline int mountSlot2(const Bytes& image, bool dsi, const char* signature) {
    // The argument may be a temporary, as in sources(), so the host is given a pointer into this
    // copy. The next slot-2 mount replaces the bytes.
    slot2 = image;
    testing_support::HostSetup setup;
    setup.dsi = dsi;
    setup.mount = false;
    testing_support::setUpHost(setup);
    hostSetEmulatorSignature(signature);
    hostSetSlot2Memory(slot2.data(), slot2.size());
    return nitroFSInit(nullptr);
}

inline const std::vector<Source>& sources() {
    // The loader mark's place depends on the source: 0 in a file, 0xAC in slot-2 memory. The last
    // entry runs without the emulator's signature, so there the mark alone identifies the image.
    static const std::vector<Source> all = {
        {"image file", [](const TempCard& c) { return mountFile(c, fixtureImage(), true); }},
        {"loader-prefixed image file",
         [](const TempCard& c) { return mountFile(c, loaderPrefixed(fixtureImage(), 0), true); }},
        {"slot-2 memory under the emulator",
         [](const TempCard&) { return mountSlot2(fixtureImage(), true, "no$gba"); }},
        {"loader-prefixed slot-2 memory in DS mode",
         [](const TempCard&) {
             return mountSlot2(loaderPrefixed(fixtureImage(), 0xAC), false, nullptr);
         }},
    };
    return all;
}

}  // namespace nitro_test
