// A forwarder's own title, icon or banner, from what a user gives on the PC:
// text, an image file, a banner file.
#pragma once

#include <string>

#include "build_options.h"

// The language slots' short names, in slot order (0 Japanese ... 7 Korean).
extern const char* const CLI_LANGUAGE_CODES[NDS_BANNER_LANGUAGES];
// The slot a code ("en"), an English name ("English", any case) or a digit
// names; -1 when none.
int cliLanguageSlot(const std::string& name);

// UTF-8 text as a banner title: up to 3 lines (a newline, or the two
// characters \n, starts the next), at most 127 UTF-16 units, no control
// characters. False with the reason in `error`.
bool cliTitleUnits(const std::string& text, u16 units[NDS_BANNER_TITLE_UNITS], std::string* error);

// An image file (PNG, JPEG, BMP, GIF, ...) as the banner's icon: scaled to
// 32x32 and reduced to 15 colours of the DS's 5 bits a channel, a pixel less
// than half opaque transparent (colour 0).
bool cliIconFromImage(const std::string& path, u8 icon[sizeof(sNDSBannerExt::icon)],
                      u16 palette[16], std::string* error);
// The same from an image file's bytes in memory.
bool cliIconFromBytes(const std::string& bytes, u8 icon[sizeof(sNDSBannerExt::icon)],
                      u16 palette[16], std::string* error);
// The same from 32x32 RGBA pixels already in memory (rows top down).
bool cliIconFromPixels(const unsigned char* rgba, int width, int height,
                       u8 icon[sizeof(sNDSBannerExt::icon)], u16 palette[16], std::string* error);

// A banner file as the forwarder's banner, checked as the installer takes it.
bool cliBannerFromFile(const std::string& path, sNDSBannerExt* banner, std::string* error);
bool cliBannerFromBytes(const std::string& bytes, sNDSBannerExt* banner, std::string* error);

// The override with nothing in it.
void cliClearOverride(BannerOverride* override);
bool cliOverrideEmpty(const BannerOverride& override);

// Base64 text (as a page sends a file) as bytes; false when it is none.
bool cliFromBase64(const std::string& text, std::string* bytes);
std::string cliToBase64(const std::string& bytes);
