#include "nitrofs.h"

const devoptab_t nitroFSdevoptab = {};

int nitroFSInit(const char*) { return 0; }
