// A banner's icon, decoded, drawn in a terminal and written as a PNG.
#pragma once

#include <stdio.h>

#include <string>

#include "platform.h"

struct CliIcon {
    u32 rgba[32][32];  // 0 where the icon is transparent
};
// Decodes the banner's 32x32 icon (4-bit tiles and a BGR555 palette).
void cliDecodeIcon(const u8* bitmap, const u16* palette, CliIcon* icon);
// Two pixels per character cell, in truecolour.
void cliDrawIcon(FILE* out, const CliIcon& icon);
// False with the reason in `error`.
bool cliWritePng(const std::string& path, const CliIcon& icon, std::string* error);
// The same PNG in memory.
bool cliPngBytes(const CliIcon& icon, std::string* bytes);
