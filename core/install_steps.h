// Steps of the installation module, shared by its flows and its tests.
#pragma once

#include "install.h"
#include "rom.h"

// The placeholder game code of homebrew images, as tid_low spells it.
enum : u32 { GAME_CODE_PLACEHOLDER_TID = 0x23232323 };  // "####"

bool _generateForwarder(const char* fpath, const char* templatePath);
bool _generateFcForwarder(const char* fpath, const char* templatePath);
bool _titleIsUsed(tDSiHeader* h);
bool _patchGameCode(tDSiHeader* h);
bool _iqueHack(tDSiHeader* h);
bool _checkSdSpace(unsigned long long size);
bool _openMenuSlot();

// "Install Size: " with the image's size, then the free-space question;
// false (after installError) when it does not fit.
bool fitsOnCard(const char* templatePath);

// The outcome "installed" and its acknowledgement (on the console the green
// completion line, then the wait for A or B).
void finishInstall();

// True when the game code and title ID must be drawn anew.
bool needsNewIdentity(const tDSiHeader* h, bool randomize);
// True for the title kinds that system memory takes.
bool titleKindAccepted(u32 tidHigh);
// The question for a title ID that is already installed at `dirPath`: false
// (after installDeclined) when the user keeps the old title; on Yes the old
// title is deleted.
bool settleTitleInUse(tDSiHeader* h, const char* dirPath);
