// Steps of the installation module, shared by its flows and its tests.
#pragma once

#include "install.h"
#include "rom.h"

bool _generateForwarder(const char* fpath, const char* templatePath);
bool _generateFcForwarder(const char* fpath, const char* templatePath);
bool _titleIsUsed(tDSiHeader* h);
bool _patchGameCode(tDSiHeader* h);
bool _iqueHack(tDSiHeader* h);
bool _checkSdSpace(unsigned long long size);
bool _openMenuSlot();
