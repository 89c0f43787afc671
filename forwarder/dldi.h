// The card driver, in the DS homebrew "DLDI" driver format: the forwarder
// carries one in an area that a flashcard's loader may replace with its own,
// reads the card through whichever it holds, and hands it on to the game.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    DLDI_PATCH_DONE,
    DLDI_PATCH_NOT_NEEDED,  // the game carries no driver area
    DLDI_PATCH_NO_ROOM,     // its area is smaller than the driver
} DldiPatch;

typedef enum {
    DLDI_STARTED,
    DLDI_NO_AREA,            // no driver area header
    DLDI_TOO_LARGE,          // it needs more room than the working copy has
    DLDI_SMALLER_THAN_CODE,  // its header says it is smaller than its code
    DLDI_NO_CODE,            // its header gives it no code past the header
    DLDI_NO_CARD,            // its start-up or its card check failed
} DldiStart;

// Sets up a working copy of the driver area's driver and starts the card.
DldiStart dldiStart(void);

// Whether the driver area holds another driver than the one built in (by
// its name and its code), that is, one a loader put there; and the
// driver's name.
bool dldiPatchedIn(void);
const char* dldiName(void);

// Reads one 512-byte sector.
bool dldiReadSector(uint32_t lba, void* buffer);

// Puts the running driver into the driver area of a game's ARM9 binary, as
// loaded at `binary`.
DldiPatch dldiPatch(uint8_t* binary, uint32_t size);
