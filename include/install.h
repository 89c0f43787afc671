// Building forwarders and installing them into system memory or onto a
// flashcard.
#pragma once

#include "platform.h"

// The launcher templates in the embedded filesystem and their working copies.
#define SDCARD_TEMPLATE "nitro:/sdcard.nds"
#define SDCARD_TEMPLATE_COPY "sd:/_nds/template.dsi"
#define FLASHCARD_TEMPLATE "nitro:/flashcard.nds"
#define FLASHCARD_TEMPLATE_COPY "fat:/_nds/template.nds"

// Where each template's launcher code reads the target path from.
enum {
    SDCARD_PATH_OFFSET = 0x1DD74,
    SDCARD_PATH_LENGTH = 252,
    FLASHCARD_PATH_OFFSET = 0x19655,
    FLASHCARD_PATH_LENGTH = 251,
};

// Title kinds that system memory takes.
enum : u32 {
    TID_HIGH_DSIWARE = 0x00030004,
    TID_HIGH_SYSTEM_FUN_TOOL = 0x00030005,
    TID_HIGH_SYSTEM_BASE_TOOL = 0x00030015,
    TID_HIGH_SYSTEM_APP = 0x00030017,
};

// Installs the forwarder for `fpath` (a path on the current drive, without a
// device prefix). True when installed and acknowledged.
bool install(const char* fpath, bool randomize);
// The flashcard flow, run by install outside DSi mode.
bool installFc(const char* fpath);
// Prints the error and "Installation failed.", waits for a key; always false.
bool installError(const char* error);
