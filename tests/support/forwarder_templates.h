// Forwarder templates and a program image built in code, and the formats'
// CRC-16: shared by the unit tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc16.h"
#include "install.h"
#include "rom.h"
#include "romwriter.h"

namespace forwarder_templates {

using romwriter::Bytes;

// What a template's path field holds before a build, and the bytes that
// fence it, so that both the zero fill and an overrun show.
constexpr uint8_t FIELD_FILL = 0xCC;
constexpr uint8_t FENCE = 0xEE;
constexpr size_t FENCE_SIZE = 4;

// The formats' CRC-16, from 0xFFFF.
inline uint16_t crc16(const uint8_t* data, size_t size) {
    return ::crc16(0xFFFF, data, uint32_t(size));
}

// Fills the path field and fences it.
inline void fencePathField(romwriter::RomSpec& spec, uint32_t offset, uint32_t length) {
    spec.patches.push_back({offset - FENCE_SIZE, Bytes(FENCE_SIZE, FENCE)});
    spec.patches.push_back({offset, Bytes(length, FIELD_FILL)});
    spec.patches.push_back({offset + length, Bytes(FENCE_SIZE, FENCE)});
    spec.minimumSize = offset + length + 0x200;
}

// A system-memory template of the given title kind with a DSi banner.
inline Bytes sdcardTemplate(uint32_t tidHigh = TID_HIGH_DSIWARE) {
    romwriter::RomSpec spec;
    spec.dsi = true;
    spec.unitCode = 0x03;
    spec.tidHigh = tidHigh;
    spec.gameTitle = "FORWARDER";
    spec.makerCode = "01";
    spec.banner = romwriter::BannerSpec{};
    spec.banner->version = NDS_BANNER_VER_DSi;
    spec.banner->titles[1] = romwriter::utf16("Template");
    spec.banner->iconSeed = 0x51;
    fencePathField(spec, SDCARD_PATH_OFFSET, SDCARD_PATH_LENGTH);
    return romwriter::buildRom(spec);
}

inline Bytes flashcardTemplate() {
    romwriter::RomSpec spec;
    spec.gameTitle = "FCFORWARDER";
    spec.banner = romwriter::BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16("Flashcard template");
    spec.banner->iconSeed = 0x52;
    fencePathField(spec, FLASHCARD_PATH_OFFSET, FLASHCARD_PATH_LENGTH);
    return romwriter::buildRom(spec);
}

inline Bytes programImage(const Bytes& sdcard, const Bytes& flashcard) {
    romwriter::RomSpec spec;
    spec.dsi = true;
    spec.gameTitle = "BRINDLEWICK";
    spec.files = {{"/sdcard.nds", sdcard}, {"/flashcard.nds", flashcard}};
    return romwriter::buildRom(spec);
}

}  // namespace forwarder_templates
