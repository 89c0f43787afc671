// Steps of the installation module, shared by its flows and its tests.
#pragma once

#include "install.h"
#include "rom.h"

// The placeholder game code of homebrew images, as tid_low spells it.
enum : u32 { GAME_CODE_PLACEHOLDER_TID = 0x23232323 };  // "####"

// The flows' steps; each reports to the front end it is handed.
namespace install_steps {

bool _generateForwarder(const Frontend& frontend, const char* fpath, const char* templatePath,
                        const BannerOverride* banner = nullptr);
bool _generateFcForwarder(const Frontend& frontend, const char* fpath, const char* templatePath,
                          const BannerOverride* banner = nullptr);
bool _titleIsUsed(tDSiHeader* h);
bool _patchGameCode(const Frontend& frontend, tDSiHeader* h);
bool _iqueHack(const Frontend& frontend, tDSiHeader* h);
bool _checkSdSpace(const Frontend& frontend, CardKind card, unsigned long long size);
bool _openMenuSlot(const Frontend& frontend);

}  // namespace install_steps

// "Install Size: " with the image's size, then the free-space question;
// false (after installError) when it does not fit on `card`.
bool fitsOnCard(const Frontend& frontend, CardKind card, const char* templatePath);

// The outcome "installed" and its acknowledgement (on the console the green
// completion line, then the wait for A or B).
void finishInstall(const Frontend& frontend);

// True when the game code and title ID must be drawn anew.
bool needsNewIdentity(const tDSiHeader* h, bool randomize);
// True for the title kinds that system memory takes.
bool titleKindAccepted(u32 tidHigh);
// The question for a title ID that is already installed at `dirPath`: false
// (after installDeclined) when the user keeps the old title; on Yes the old
// title is deleted.
bool settleTitleInUse(const Frontend& frontend, tDSiHeader* h, const char* dirPath);
// A deletion of `path` as the flows report it: begun, every entry, ended.
bool deleteReported(const Frontend& frontend, const char* path);
