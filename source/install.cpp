#include "install_steps.h"

bool install(const char*, bool) { return false; }
bool installFc(const char*) { return false; }
bool installError(const char*) { return false; }
bool _generateForwarder(const char*, const char*) { return false; }
bool _generateFcForwarder(const char*, const char*) { return false; }
bool _titleIsUsed(tDSiHeader*) { return false; }
bool _patchGameCode(tDSiHeader*) { return true; }
bool _iqueHack(tDSiHeader*) { return false; }
bool _checkSdSpace(unsigned long long) { return false; }
bool _openMenuSlot() { return false; }
