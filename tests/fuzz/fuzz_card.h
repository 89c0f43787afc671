// Cards for the FAT fuzz targets, kept small: a sector count, then sectors by
// number, every other sector reading as zeros. An image of tens of megabytes
// made by mkfs.vfat becomes a few kilobytes that the fuzzer can change.
//
//   "BWSC" u32 sectorCount, then repeated: u32 sector, 512 bytes
//
// Sectors past the count fail as on a card. Writes go into the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace fuzz_card {

enum { SECTOR = 512, MAX_SECTORS = 1 << 22 };  // up to 2 GiB

struct Card {
    uint32_t sectorCount = 0;
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    uint32_t reads = 0;
    uint32_t readLimit = 200000;  // a bound for the input's run, not a card's

    bool read(uint32_t sector, uint8_t* out) {
        if (sector >= sectorCount || ++reads > readLimit) return false;
        auto found = sectors.find(sector);
        if (found == sectors.end())
            memset(out, 0, SECTOR);
        else
            memcpy(out, found->second.data(), SECTOR);
        return true;
    }

    bool write(uint32_t sector, const uint8_t* in) {
        if (sector >= sectorCount) return false;
        sectors[sector].assign(in, in + SECTOR);
        return true;
    }
};

inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The card the input describes; false when it is not one.
inline bool parse(const uint8_t* data, size_t size, Card* card) {
    if (size < 8 || memcmp(data, "BWSC", 4) != 0) return false;
    card->sectorCount = le32(data + 4);
    if (card->sectorCount > MAX_SECTORS) card->sectorCount = MAX_SECTORS;
    for (size_t at = 8; at + 4 + SECTOR <= size; at += 4 + SECTOR)
        card->sectors[le32(data + at)].assign(data + at + 4, data + at + 4 + SECTOR);
    return true;
}

// The compact form of a whole image.
inline std::vector<uint8_t> compact(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out = {'B', 'W', 'S', 'C'};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
    };
    put32((uint32_t)(image.size() / SECTOR));
    static const uint8_t zeros[SECTOR] = {};
    for (size_t s = 0; s < image.size() / SECTOR; s++) {
        const uint8_t* at = image.data() + s * SECTOR;
        if (memcmp(at, zeros, SECTOR) == 0) continue;
        put32((uint32_t)s);
        out.insert(out.end(), at, at + SECTOR);
    }
    return out;
}

}  // namespace fuzz_card
