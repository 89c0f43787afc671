// Starts a DS game image from the card: its header checked, its ARM9 and ARM7
// binaries loaded where the header puts them, the card driver handed on, its
// path passed as its argument, both processors sent there.
#pragma once

#include <stdint.h>

typedef enum {
    BOOT_LOADED,
    BOOT_NO_CARD,
    BOOT_NO_VOLUME,
    BOOT_NOT_FOUND,
    BOOT_TOO_SHORT,
    BOOT_NOT_A_GAME,
    BOOT_DOES_NOT_FIT,
    BOOT_READ_FAILED,
    BOOT_ARM7_SILENT,
    BOOT_DRIVER_NO_ROOM,
    BOOT_DRIVER_TOO_LARGE,
    BOOT_DRIVER_SMALLER_THAN_CODE,
    BOOT_DRIVER_NO_CODE,
} BootFailure;

// Loads the game at `path` and sends the ARM7 into it; BOOT_LOADED and the
// ARM9's entry point when that worked. Main RAM below the loader is the
// game's from then on.
BootFailure bootLoad(const uint8_t* path, uint32_t* arm9Entry);

// Enters the loaded game's ARM9 binary.
__attribute__((noreturn)) void bootStart(uint32_t arm9Entry);

// The 1 to 3 lines (at most 30 characters each) that say why a game could
// not be loaded; the later ones may be empty.
void bootFailureText(BootFailure failure, const char* lines[3]);
