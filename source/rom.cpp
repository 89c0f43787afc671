#include "rom.h"

u16 romHeaderCRC16(const tNDSHeader*) { return 0; }
u16 romBannerCRC16(const sNDSBannerExt*, int) { return 0; }
tDSiHeader* getRomHeader(const char*) { return nullptr; }
tNDSHeader* getRomHeaderNDS(const char*) { return nullptr; }
sNDSBannerExt* getRomBanner(const char*) { return nullptr; }
bool getGameTitle(sNDSBannerExt*, char*, bool) { return false; }
void printRomInfo(const char*) {}
unsigned long long getRomSize(const char*) { return 0; }
