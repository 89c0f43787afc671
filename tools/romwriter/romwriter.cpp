// Builds DS and DSi ROM images and banners for templates, fixtures and tests.
#include "romwriter.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include "crc16.h"

namespace romwriter {

namespace {

constexpr uint32_t IMAGE_ALIGNMENT = 0x200;
constexpr uint32_t HEADER_AREA_SIZE = 0x4000;  // header size the image declares
constexpr uint32_t ARM7_DEFAULT_ALIGN = 0x200;
constexpr uint16_t CRC16_START = 0xFFFF;
// Set in both DSi unit codes, 0x02 and 0x03.
constexpr uint8_t UNIT_CODE_DSI_BIT = 0x02;
constexpr uint8_t UNIT_CODE_DSI_ENHANCED = 0x02;
const Bytes IDLE_LOOP = {0xFE, 0xFF, 0xFF, 0xEA};  // ARM "b ."

// Banner offsets, from the banner's record.
enum : uint32_t {
    BNR_VERSION = offsetof(sNDSBannerExt, version),
    BNR_CRC = offsetof(sNDSBannerExt, crc),
    BNR_ICON = offsetof(sNDSBannerExt, icon),
    BNR_ICON_LENGTH = sizeof(sNDSBannerExt::icon),
    BNR_PALETTE = offsetof(sNDSBannerExt, palette),
    BNR_PALETTE_LENGTH = sizeof(sNDSBannerExt::palette),
    BNR_TITLES = offsetof(sNDSBannerExt, titles),
    BNR_TITLE_BYTES = sizeof(sNDSBannerExt::titles[0]),
    BNR_DSI_ICON = offsetof(sNDSBannerExt, dsi_icon),
    BNR_DSI_ICON_LENGTH = sizeof(sNDSBannerExt::dsi_icon),
    BNR_DSI_PALETTE = offsetof(sNDSBannerExt, dsi_palette),
    BNR_DSI_PALETTE_LENGTH = sizeof(sNDSBannerExt::dsi_palette),
    BNR_DSI_SEQ = offsetof(sNDSBannerExt, dsi_seq),
    BNR_DSI_SEQ_UNITS = sizeof(sNDSBannerExt::dsi_seq) / sizeof(u16),
    BNR_DSI_FRAMES = sizeof(sNDSBannerExt::dsi_icon) / sizeof(sNDSBannerExt::dsi_icon[0]),
};

struct CrcRange {
    uint32_t start;
    uint32_t length;
};

// Indexed like the CRC fields, which lie two bytes apart from BNR_CRC on. The first three ranges
// share a start and differ in length; the fourth covers a separate part.
const CrcRange BANNER_CRC_RANGES[4] = {
    {NDS_BANNER_CRC_START, NDS_BANNER_CRC0_LENGTH},
    {NDS_BANNER_CRC_START, NDS_BANNER_CRC1_LENGTH},
    {NDS_BANNER_CRC_START, NDS_BANNER_CRC2_LENGTH},
    {NDS_BANNER_CRC3_START, NDS_BANNER_CRC3_LENGTH},
};

// The CRCs the formats use, from 0xFFFF.
uint16_t crc16(const uint8_t* data, size_t size) {
    return ::crc16(CRC16_START, data, uint32_t(size));
}

uint32_t alignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// CRCs a banner version defines; unknown versions define none.
int crcCount(uint16_t version) {
    switch (version) {
        case NDS_BANNER_VER_ORIGINAL:
            return 1;
        case NDS_BANNER_VER_ZH:
            return 2;
        case NDS_BANNER_VER_ZH_KO:
            return 3;
        case NDS_BANNER_VER_DSi:
            return 4;
        default:
            return 0;
    }
}

// Bytes of the banner that an image holds for a version.
uint32_t bannerLength(uint16_t version) {
    switch (version) {
        case NDS_BANNER_VER_ZH:
            return NDS_BANNER_SIZE_ZH;
        case NDS_BANNER_VER_ZH_KO:
            return NDS_BANNER_SIZE_ZH_KO;
        case NDS_BANNER_VER_DSi:
            return NDS_BANNER_SIZE_DSi;
        default:
            return NDS_BANNER_SIZE_ORIGINAL;
    }
}

// Grows with zeros and does not shrink, so fields may be written in any order.
void ensureSize(Bytes& b, size_t size) {
    if (b.size() < size) b.resize(size, 0);
}

void putBytes(Bytes& b, size_t offset, const Bytes& data) {
    ensureSize(b, offset + data.size());
    std::copy(data.begin(), data.end(), b.begin() + offset);
}

// A fixed-width text field, NUL-padded, cut to its width.
void putText(Bytes& b, size_t offset, const std::string& text, size_t width) {
    ensureSize(b, offset + width);
    for (size_t i = 0; i < width; i++) b[offset + i] = i < text.size() ? uint8_t(text[i]) : 0;
}

// A deterministic byte pattern that differs with the seed.
void fillPattern(Bytes& b, size_t offset, size_t length, uint8_t seed, uint32_t salt) {
    uint32_t state = 0x9E3779B9u * (seed + 1u) ^ salt;
    for (size_t i = 0; i < length; i++) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b[offset + i] = uint8_t(state >> 24);
    }
}

void putTitles(Bytes& banner, const BannerSpec& spec) {
    for (int slot = 0; slot < NDS_BANNER_LANGUAGES; slot++) {
        const std::u16string* text = &spec.titles[slot];
        // An empty slot borrows the English title if the spec asks for it; if that is empty too,
        // the slot stays zero.
        if (text->empty() && spec.copyEnglish) text = &spec.titles[1];
        // A longer title is cut to the slot. One that fills it exactly has no terminating zero.
        size_t units = std::min<size_t>(text->size(), NDS_BANNER_TITLE_UNITS);
        for (size_t i = 0; i < units; i++)
            write16(banner, BNR_TITLES + slot * BNR_TITLE_BYTES + i * 2, (*text)[i]);
    }
}

void putDsiAnimation(Bytes& banner, uint8_t seed) {
    fillPattern(banner, BNR_DSI_ICON, BNR_DSI_ICON_LENGTH, seed, 3);
    fillPattern(banner, BNR_DSI_PALETTE, BNR_DSI_PALETTE_LENGTH, seed, 4);
    // Each frame for 8 vertical blanks: bitmap and palette index, then duration.
    for (uint32_t i = 0; i < BNR_DSI_FRAMES; i++)
        write16(banner, BNR_DSI_SEQ + i * 2, uint16_t((i << 11) | (i << 8) | 8));
}

// The ARM7 binary follows the ARM9 one at the next 0x200 boundary: four bytes at 0x4000 put it at
// 0x4200, and end becomes 0x4204.
void putCode(Bytes& image, const RomSpec& spec, uint32_t* arm7Offset, uint32_t* end) {
    const Bytes& arm9 = spec.arm9.empty() ? IDLE_LOOP : spec.arm9;
    const Bytes& arm7 = spec.arm7.empty() ? IDLE_LOOP : spec.arm7;
    putBytes(image, spec.arm9RomOffset, arm9);
    *arm7Offset = alignUp(spec.arm9RomOffset + uint32_t(arm9.size()), ARM7_DEFAULT_ALIGN);
    putBytes(image, *arm7Offset, arm7);
    *end = *arm7Offset + uint32_t(arm7.size());
}

void putCodeFields(Bytes& image, const RomSpec& spec, uint32_t arm7Offset) {
    const uint32_t arm9Size = uint32_t(spec.arm9.empty() ? IDLE_LOOP.size() : spec.arm9.size());
    const uint32_t arm7Size = uint32_t(spec.arm7.empty() ? IDLE_LOOP.size() : spec.arm7.size());
    write32(image, ROM_HEADER_ARM9 + 0, spec.arm9RomOffset);
    write32(image, ROM_HEADER_ARM9 + 4, spec.arm9Entry);
    write32(image, ROM_HEADER_ARM9 + 8, spec.arm9Load);
    write32(image, ROM_HEADER_ARM9 + 12, arm9Size);
    write32(image, ROM_HEADER_ARM7 + 0, arm7Offset);
    write32(image, ROM_HEADER_ARM7 + 4, spec.arm7Entry);
    write32(image, ROM_HEADER_ARM7 + 8, spec.arm7Load);
    write32(image, ROM_HEADER_ARM7 + 12, arm7Size);
}

uint32_t gameCodeBigEndian(const std::string& code) {
    uint32_t value = 0;
    // "ZIWA" becomes 0x5A495741. A short code is filled with zeros at its low end.
    for (size_t i = 0; i < 4; i++) value = value << 8 | (i < code.size() ? uint8_t(code[i]) : 0);
    return value;
}

void putHeader(Bytes& image, const RomSpec& spec) {
    putText(image, ROM_HEADER_GAME_TITLE, spec.gameTitle, 12);
    putText(image, ROM_HEADER_GAME_CODE, spec.gameCode, 4);
    putText(image, ROM_HEADER_MAKER_CODE, spec.makerCode, 2);
    uint8_t unit = spec.unitCode;
    if (spec.dsi && !(unit & UNIT_CODE_DSI_BIT)) unit = UNIT_CODE_DSI_ENHANCED;
    image[ROM_HEADER_UNIT_CODE] = unit;
    image[ROM_HEADER_REGION] = spec.region;
    image[ROM_HEADER_ROM_VERSION] = spec.romversion;
    write32(image, ROM_HEADER_HEADER_SIZE, HEADER_AREA_SIZE);
    if (spec.dsi) {
        write32(image, ROM_HEADER_TID_LOW, spec.tidLow.value_or(gameCodeBigEndian(spec.gameCode)));
        write32(image, ROM_HEADER_TID_HIGH, spec.tidHigh);
    }
}

// Places the banner (or only its offset field) and gives the end of what was
// written.
uint32_t putBanner(Bytes& image, const RomSpec& spec, uint32_t end) {
    if (spec.bannerAtZero) {
        write32(image, ROM_HEADER_BANNER_OFFSET, 0);
        return end;
    }
    const uint32_t offset = spec.bannerOffset ? spec.bannerOffset : alignUp(end, IMAGE_ALIGNMENT);
    if (!spec.banner) {
        write32(image, ROM_HEADER_BANNER_OFFSET, spec.bannerOffset);
        return end;
    }
    Bytes banner = buildBanner(*spec.banner);
    banner.resize(bannerLength(spec.banner->version));
    putBytes(image, offset, banner);
    write32(image, ROM_HEADER_BANNER_OFFSET, offset);
    if (spec.dsi) write32(image, ROM_HEADER_DSI_BANNER_SIZE, uint32_t(banner.size()));
    return std::max<uint32_t>(end, offset + uint32_t(banner.size()));
}

// Writes the right CRC plus one, which can't match even when 0xFFFF wraps to 0. A negative index
// leaves the banner alone.
void spoilBannerCrc(Bytes& image, uint32_t bannerOffset, int index) {
    if (index < 0 || index > 3) return;
    const size_t field = bannerOffset + BNR_CRC + index * 2;
    if (field + 2 > image.size()) return;
    // The CRC is taken over a zero-filled copy, so a range that reaches past the end of the image
    // reads zeros instead of foreign memory.
    Bytes record(NDS_BANNER_SIZE, 0);
    const size_t available = std::min<size_t>(NDS_BANNER_SIZE, image.size() - bannerOffset);
    std::copy_n(image.begin() + bannerOffset, available, record.begin());
    const CrcRange& range = BANNER_CRC_RANGES[index];
    write16(image, field, uint16_t(crc16(record.data() + range.start, range.length) + 1));
}

}  // namespace

Bytes buildBanner(const BannerSpec& spec) {
    Bytes banner(NDS_BANNER_SIZE, 0);
    write16(banner, BNR_VERSION, spec.version);
    fillPattern(banner, BNR_ICON, BNR_ICON_LENGTH, spec.iconSeed, 1);
    fillPattern(banner, BNR_PALETTE, BNR_PALETTE_LENGTH, spec.iconSeed, 2);
    putTitles(banner, spec);
    if (spec.version == NDS_BANNER_VER_DSi) putDsiAnimation(banner, spec.iconSeed);
    // The CRCs cover the titles and the animation, so they come after both; the wrong one has to
    // follow, or it would be corrected.
    fixBannerCrcs(banner, 0);
    spoilBannerCrc(banner, 0, spec.wrongCrc);
    return banner;
}

Bytes buildRom(const RomSpec& spec) {
    Bytes image(DSI_HEADER_SIZE, 0);
    uint32_t arm7Offset = 0, end = 0;
    putCode(image, spec, &arm7Offset, &end);
    putCodeFields(image, spec, arm7Offset);
    putHeader(image, spec);
    end = putBanner(image, spec, end);
    if (!spec.files.empty())
        end = addNitroFilesystem(image, spec.files, alignUp(end, IMAGE_ALIGNMENT));
    write32(image, ROM_HEADER_ROM_SIZE, end);
    for (const auto& [offset, data] : spec.patches) putBytes(image, offset, data);
    ensureSize(image, spec.minimumSize);
    image[ROM_HEADER_DEVICE_CAPACITY] =
        spec.deviceCapacity.value_or(deviceCapacityFor(image.size()));
    const uint32_t bannerOffset = read32(image, ROM_HEADER_BANNER_OFFSET);
    if (spec.banner && !spec.bannerAtZero) {
        fixBannerCrcs(image, bannerOffset);
        spoilBannerCrc(image, bannerOffset, spec.banner->wrongCrc);
    }
    fixHeaderCrc(image);
    if (spec.wrongHeaderCrc)
        write16(image, ROM_HEADER_CRC, uint16_t(read16(image, ROM_HEADER_CRC) + 1));
    if (spec.truncateTo && *spec.truncateTo < image.size()) image.resize(*spec.truncateTo);
    return image;
}

// Finds the smallest n for which 128 KiB shifted left by n holds the size: up to 128 KiB gives 0,
// and 1.5 MiB gives 4, a 2 MiB chip.
uint8_t deviceCapacityFor(uint64_t size) {
    constexpr uint64_t SMALLEST = 128 * 1024;
    uint8_t n = 0;
    while ((SMALLEST << n) < size) n++;
    return n;
}

void fixHeaderCrc(Bytes& image) {
    ensureSize(image, NDS_HEADER_SIZE);
    write16(image, ROM_HEADER_CRC, crc16(image.data(), NDS_HEADER_CRC_LENGTH));
}

void fixBannerCrcs(Bytes& image, uint32_t bannerOffset) {
    if (size_t(bannerOffset) + BNR_CRC + 8 > image.size()) return;
    Bytes record(NDS_BANNER_SIZE, 0);
    const size_t available = std::min<size_t>(NDS_BANNER_SIZE, image.size() - bannerOffset);
    std::copy_n(image.begin() + bannerOffset, available, record.begin());
    const int count = crcCount(read16(record, BNR_VERSION));
    for (int i = 0; i < count; i++) {
        const CrcRange& range = BANNER_CRC_RANGES[i];
        write16(image, bannerOffset + BNR_CRC + i * 2,
                crc16(record.data() + range.start, range.length));
    }
}

std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t lead = uint8_t(utf8[i]);
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits. E6 98 9F
        // has two more bytes and gives 0x661F. Input is expected to be well-formed UTF-8.
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        if (i + extra >= utf8.size() && extra)
            throw std::runtime_error("romwriter: UTF-8 text ends inside a character");
        for (int k = 1; k <= extra; k++) code = code << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000) {
            // Characters above 0xFFFF take two units: 0x1F600 leaves 0xF600, which becomes 0xD83D
            // and 0xDE00.
            code -= 0x10000;
            out.push_back(char16_t(0xD800 | (code >> 10)));
            out.push_back(char16_t(0xDC00 | (code & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
    }
    return out;
}

uint32_t read32(const Bytes& b, size_t offset) {
    if (offset + 4 > b.size()) throw std::out_of_range("romwriter: read32 past the end");
    // Each byte is widened before shifting, because a byte shifted by 24 as a signed int could
    // overflow.
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

uint16_t read16(const Bytes& b, size_t offset) {
    if (offset + 2 > b.size()) throw std::out_of_range("romwriter: read16 past the end");
    return uint16_t(b[offset] | b[offset + 1] << 8);
}

// Little-endian, and grows the buffer if the field lies past its end, where read32 would throw.
void write32(Bytes& b, size_t offset, uint32_t value) {
    ensureSize(b, offset + 4);
    for (int i = 0; i < 4; i++) b[offset + i] = uint8_t(value >> (8 * i));
}

void write16(Bytes& b, size_t offset, uint16_t value) {
    ensureSize(b, offset + 2);
    b[offset] = uint8_t(value);
    b[offset + 1] = uint8_t(value >> 8);
}

void writeFile(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("romwriter: cannot create " + path);
    const size_t written = std::fwrite(data.data(), 1, data.size(), f);
    const bool closed = std::fclose(f) == 0;
    if (written != data.size() || !closed)
        throw std::runtime_error("romwriter: cannot write " + path);
}

Bytes readFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("romwriter: cannot open " + path);
    Bytes data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw std::runtime_error("romwriter: cannot read " + path);
    return data;
}

}  // namespace romwriter
