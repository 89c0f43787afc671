// DSi mode, firmware settings and the memory facts of the mount.
#include "host.h"

static PERSONAL_DATA personal = {1};

bool isDSiMode(void) { return true; }
PERSONAL_DATA* personalData(void) { return &personal; }
void sysSetCartOwner(bool) {}
const volatile void* memoryAt(u32) { return nullptr; }
u32 memoryRegionRemaining(u32) { return 0; }
void hostReset() {}
void hostSetDSiMode(bool) {}
void hostSetLanguage(int) {}
void hostSetEmulatorSignature(const char*) {}
void hostSetSlot2Memory(const void*, size_t) {}
void hostSetLoaderHeader(const void*, size_t) {}
bool hostCartOwnerIsArm9() { return false; }
