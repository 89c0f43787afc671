// The templates' code, header and banner, and the program image.
#include "templates.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "install.h"

namespace images {

namespace {

using romwriter::BannerSpec;
using romwriter::Bytes;
using romwriter::RomSpec;

constexpr uint32_t ARM9_ROM_OFFSET = 0x4000;
constexpr uint32_t ARM9_LOAD = 0x02000000;
// The first 2 KiB of an ARM9 binary at ROM offset 0x4000-0x7FFF is the
// card's secure area, which the DS boot fills with undefined instructions
// when it does not decrypt: it stays zero and the code starts after it.
constexpr uint32_t ARM9_ENTRY_OFFSET = 0x800;
constexpr uint32_t ARM7_LOAD = 0x037F8000;  // ARM7 work RAM
constexpr uint32_t CODE_ALIGNMENT = 0x200;
constexpr uint32_t SYSTEM_MEMORY_TITLE = 0x00030004;
constexpr uint8_t UNIT_DSI_ONLY = 0x03;
constexpr uint8_t UNIT_DSI_ENHANCED = 0x02;
const Bytes BRANCH_TO_SELF = {0xFE, 0xFF, 0xFF, 0xEA};  // ARM "b ."

// An ARM9 binary that idles past the secure area.
Bytes idleArm9() {
    Bytes code(ARM9_ENTRY_OFFSET, 0);
    code.insert(code.end(), BRANCH_TO_SELF.begin(), BRANCH_TO_SELF.end());
    return code;
}

// Rounds up to a multiple of alignment: with 0x200, 0x201 becomes 0x400 and 0x200 stays as it is.
uint32_t alignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Idles on a branch to itself; the rest of the binary, path field included,
// is zero, and the binary runs past the end of the path field.
Bytes arm9Idle(const TemplateLayout& layout) {
    // The binary starts at ARM9_ROM_OFFSET in the image, so a path field ending at image offset
    // 0x5100 would need 0x1100 bytes of binary, rounded up to 0x1200.
    Bytes code(alignUp(layout.pathOffset + layout.pathLength - ARM9_ROM_OFFSET, CODE_ALIGNMENT));
    std::copy(BRANCH_TO_SELF.begin(), BRANCH_TO_SELF.end(), code.begin() + ARM9_ENTRY_OFFSET);
    return code;
}

std::optional<ForwarderCode> forwarderCode;

std::string hex(uint32_t value);

// The forwarder's ARM9 binary for a layout, or the idle one.
Bytes arm9Code(const TemplateLayout& layout) {
    if (!forwarderCode) return arm9Idle(layout);
    const Bytes& code =
        &layout == &SDCARD_LAYOUT ? forwarderCode->sdcardArm9 : forwarderCode->flashcardArm9;
    if (code.size() < layout.pathOffset + layout.pathLength - ARM9_ROM_OFFSET)
        throw std::runtime_error(std::string("the forwarder's ARM9 binary for ") + layout.name +
                                 " ends before its path field at " + hex(layout.pathOffset));
    return code;
}

RomSpec templateSpec(const TemplateLayout& layout, uint8_t iconSeed) {
    RomSpec spec;
    spec.gameTitle = "FORWARDER";
    spec.arm9 = arm9Code(layout);
    spec.arm9RomOffset = ARM9_ROM_OFFSET;
    spec.arm9Load = ARM9_LOAD;
    spec.arm9Entry = ARM9_LOAD + ARM9_ENTRY_OFFSET;
    spec.arm7 = forwarderCode ? forwarderCode->arm7 : BRANCH_TO_SELF;
    spec.arm7Load = ARM7_LOAD;
    spec.arm7Entry = ARM7_LOAD;
    spec.banner = BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16("Brindlewick forwarder");
    spec.banner->iconSeed = iconSeed;
    return spec;
}

// Builds, then pads the image so that the whole banner area lies inside it.
Bytes buildWithBannerArea(RomSpec spec, const TemplateLayout& layout) {
    Bytes image = romwriter::buildRom(spec);
    uint32_t areaEnd = romwriter::read32(image, ROM_HEADER_BANNER_OFFSET) + layout.bannerArea;
    if (image.size() >= areaEnd) return image;
    spec.minimumSize = areaEnd;
    return romwriter::buildRom(spec);
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

}  // namespace

const TemplateLayout SDCARD_LAYOUT = {"sdcard.nds", SDCARD_PATH_OFFSET, SDCARD_PATH_LENGTH,
                                      NDS_BANNER_SIZE};
const TemplateLayout FLASHCARD_LAYOUT = {"flashcard.nds", FLASHCARD_PATH_OFFSET,
                                         FLASHCARD_PATH_LENGTH, NDS_BANNER_SIZE_ORIGINAL};

static void requireClearSecureArea(const Bytes& arm9, const std::string& what) {
    if (arm9.size() < ARM9_ENTRY_OFFSET ||
        std::any_of(arm9.begin(), arm9.begin() + ARM9_ENTRY_OFFSET,
                    [](uint8_t byte) { return byte != 0; }))
        throw std::runtime_error(what + " must start with " + std::to_string(ARM9_ENTRY_OFFSET) +
                                 " zero bytes, its secure area");
}

void useForwarderCode(const ForwarderCode& code) {
    requireClearSecureArea(code.sdcardArm9, "the forwarder's ARM9 binary for sdcard.nds");
    requireClearSecureArea(code.flashcardArm9, "the forwarder's ARM9 binary for flashcard.nds");
    forwarderCode = code;
}

static std::optional<ProgramCode> programCode;

void useProgramCode(const ProgramCode& code) {
    requireClearSecureArea(code.arm9, "the program's ARM9 binary");
    programCode = code;
}

Bytes sdcardTemplate() {
    RomSpec spec = templateSpec(SDCARD_LAYOUT, 0xB1);
    spec.dsi = true;
    spec.unitCode = UNIT_DSI_ONLY;
    spec.tidHigh = SYSTEM_MEMORY_TITLE;
    spec.banner->version = NDS_BANNER_VER_DSi;
    return buildWithBannerArea(spec, SDCARD_LAYOUT);
}

Bytes flashcardTemplate() {
    RomSpec spec = templateSpec(FLASHCARD_LAYOUT, 0xB2);
    spec.banner->version = NDS_BANNER_VER_ORIGINAL;
    return buildWithBannerArea(spec, FLASHCARD_LAYOUT);
}

Bytes programImage(const Bytes& sdcard, const Bytes& flashcard) {
    RomSpec spec;
    spec.dsi = true;
    spec.unitCode = UNIT_DSI_ENHANCED;
    spec.tidHigh = SYSTEM_MEMORY_TITLE;
    spec.gameTitle = "BRINDLEWICK";
    spec.arm9 = programCode ? programCode->arm9 : idleArm9();
    spec.arm9RomOffset = ARM9_ROM_OFFSET;
    spec.arm9Load = ARM9_LOAD;
    spec.arm9Entry = ARM9_LOAD + ARM9_ENTRY_OFFSET;
    spec.arm7 = BRANCH_TO_SELF;
    if (programCode) {
        spec.arm7 = programCode->arm7;
        spec.arm7Load = ARM7_LOAD;
        spec.arm7Entry = ARM7_LOAD;
    }
    spec.banner = BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16("Brindlewick\nForwarder maker");
    spec.banner->iconSeed = 0xB0;
    spec.files = {{"/" + std::string(SDCARD_LAYOUT.name), sdcard},
                  {"/" + std::string(FLASHCARD_LAYOUT.name), flashcard}};
    return romwriter::buildRom(spec);
}

std::string templateProblem(const TemplateLayout& layout, const Bytes& image) {
    uint32_t needed = layout.pathOffset + layout.pathLength;
    // The image must reach the end of the path field or of the DSi header, whichever lies further;
    // exactly that many bytes is enough.
    if (needed < DSI_HEADER_SIZE) needed = DSI_HEADER_SIZE;
    if (image.size() >= needed) return {};
    return "it is " + std::to_string(image.size()) + " bytes, but its " +
           std::to_string(layout.pathLength) + "-byte path field at " + hex(layout.pathOffset) +
           " needs at least " + std::to_string(needed);
}

}  // namespace images
