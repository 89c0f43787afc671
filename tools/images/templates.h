// The two forwarder templates and the program image that carries them.
#pragma once

#include "romwriter.h"

namespace images {

// Where each template's banner area and path field must lie.
struct TemplateLayout {
    const char* name;  // file name in the embedded filesystem
    uint32_t pathOffset;
    uint32_t pathLength;
    uint32_t bannerArea;  // bytes the builders write at bannerOffset
};

extern const TemplateLayout SDCARD_LAYOUT;
extern const TemplateLayout FLASHCARD_LAYOUT;

// Forwarder code to build the templates with instead of idle loops. Each ARM9
// binary is loaded at 0x02000000 and entered 0x800 bytes in, past the secure
// area it leaves zero; it must run past its template's path field.
struct ForwarderCode {
    romwriter::Bytes sdcardArm9;
    romwriter::Bytes flashcardArm9;
    romwriter::Bytes arm7;
};
void useForwarderCode(const ForwarderCode& code);

// The system-memory template: a DSi image with tid_high 0x00030004.
romwriter::Bytes sdcardTemplate();
// The flashcard template: a DS image.
romwriter::Bytes flashcardTemplate();
// The program's own code for the DS, to build the program image with instead
// of idle loops: the ARM9 binary is loaded at 0x02000000 and entered 0x800
// bytes in (its secure area, which must be zero), the ARM7 binary loaded and
// entered at 0x037F8000.
struct ProgramCode {
    romwriter::Bytes arm9;
    romwriter::Bytes arm7;
};
void useProgramCode(const ProgramCode& code);

// The program image, with both templates at the root of its filesystem.
romwriter::Bytes programImage(const romwriter::Bytes& sdcard, const romwriter::Bytes& flashcard);

// Empty when `image` can stand as a template of `layout`; otherwise why not.
std::string templateProblem(const TemplateLayout& layout, const romwriter::Bytes& image);

}  // namespace images
