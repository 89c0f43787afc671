// The ROM image writer: builds DS and DSi ROM images in memory for the
// templates, the program image, the demo card and the tests. Every field has
// a sound default, so a fixture names only what it is about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rom.h"

namespace romwriter {

using Bytes = std::vector<uint8_t>;

struct BannerSpec {
    uint16_t version = NDS_BANNER_VER_ORIGINAL;
    // Title per language slot (0 Japanese ... 7 Korean), as UTF-16 units;
    // lines are separated by u'\n'. A slot left empty gets titles[1]'s text
    // when copyEnglish is set, and stays zero otherwise.
    std::u16string titles[NDS_BANNER_LANGUAGES];
    bool copyEnglish = true;
    // Seed of the icon, palette and DSi animation patterns (any bytes will do,
    // but they must differ between images).
    uint8_t iconSeed = 1;
    // CRCs the version defines are correct unless named here: index 0 to 3 is
    // stored wrong (the right value plus 1).
    int wrongCrc = -1;
};

struct NitroFile {
    std::string path;  // "/dir/name", directories made as needed
    Bytes data;
};

struct RomSpec {
    // A DSi header (unit code with bit 1 set, tid_high/tid_low filled in and
    // the DSi header area present); otherwise a plain DS header.
    bool dsi = false;
    uint8_t unitCode = 0;                   // 0 for DS; with dsi, 0 means 0x02 (DSi-enhanced)
    std::string gameTitle = "BRINDLEWICK";  // up to 12 bytes, NUL-padded
    std::string gameCode = "####";          // 4 bytes
    std::string makerCode = "00";           // 2 bytes
    uint8_t romversion = 0;
    uint8_t region = 0;  // header byte 0x01D
    // With dsi: title ID; tid_low defaults to the game code read big-endian.
    uint32_t tidHigh = 0x00030004;
    std::optional<uint32_t> tidLow;

    // Code: placed at arm9RomOffset/arm7RomOffset and loaded at the given
    // addresses. Empty code gets a small idle loop.
    Bytes arm9;
    uint32_t arm9RomOffset = 0x4000;
    uint32_t arm9Load = 0x02000000;
    uint32_t arm9Entry = 0x02000000;
    Bytes arm7;
    uint32_t arm7Load = 0x037F8000;
    uint32_t arm7Entry = 0x037F8000;

    std::optional<BannerSpec> banner = BannerSpec{};
    // 0: placed after the code, aligned to 0x200. Otherwise this offset
    // (0 is never used for a real banner; see bannerAtZero).
    uint32_t bannerOffset = 0;
    bool bannerAtZero = false;

    // The embedded filesystem (FNT and FAT), empty: none.
    std::vector<NitroFile> files;

    // Extra bytes written after everything else (offset, data), for path
    // fields and the like; the image grows to hold them.
    std::vector<std::pair<uint32_t, Bytes>> patches;
    // Pad the image to at least this size.
    uint32_t minimumSize = 0;

    // Header byte 0x014: the card's capacity, 128 KiB << n. Unset: the
    // smallest n that holds the whole image, as peer tools require.
    std::optional<uint8_t> deviceCapacity;

    bool wrongHeaderCrc = false;  // store the header CRC plus 1
    // Cut the finished image to this many bytes.
    std::optional<uint32_t> truncateTo;
};

// Builds the image. The header CRC and banner CRCs are computed last, after
// patches, so they are correct unless asked otherwise.
Bytes buildRom(const RomSpec& spec);

// The smallest device capacity n (header byte 0x014) with size <= 128 KiB << n.
uint8_t deviceCapacityFor(uint64_t size);

// Builds a banner record (9216 bytes, as held in memory) for a spec.
Bytes buildBanner(const BannerSpec& spec);

// Recompute the header CRC at 0x15E, or the banner CRCs that `version`
// defines, in place.
void fixHeaderCrc(Bytes& image);
void fixBannerCrcs(Bytes& image, uint32_t bannerOffset);

// The embedded filesystem: places the files' data in `image` from `offset`
// (which grows the image), then the file name table and the allocation
// table, and sets the header's table fields (0x040 to 0x04C). Gives the
// offset one past what it wrote.
uint32_t addNitroFilesystem(Bytes& image, const std::vector<NitroFile>& files, uint32_t offset);

// UTF-8 to UTF-16 (for titles).
std::u16string utf16(const std::string& utf8);

// Little-endian access.
uint32_t read32(const Bytes& b, size_t offset);
uint16_t read16(const Bytes& b, size_t offset);
void write32(Bytes& b, size_t offset, uint32_t value);
void write16(Bytes& b, size_t offset, uint16_t value);

// File helpers; they throw std::runtime_error with the path on failure.
void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);

}  // namespace romwriter
