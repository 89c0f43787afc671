// DSi mode, firmware settings and the memory facts of the mount.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <cstring>

#include "devices_internal.h"
#include "memory_regions.h"

static constexpr int LANGUAGE_ENGLISH = 1;
static constexpr int LANGUAGE_COUNT = 8;

static bool dsiMode = true;
static PERSONAL_DATA personal = {LANGUAGE_ENGLISH};
static bool cartOwnerArm9 = false;
static u8 emulatorId[EMULATOR_ID_SIZE];
static u8 loaderHeader[LOADER_HEADER_SIZE];
// Allocated on first use: most runs never look at slot 2.
static u8* slot2 = nullptr;

bool isDSiMode(void) {
    return dsiMode;
}
void hostSetDSiMode(bool dsi) {
    dsiMode = dsi;
}

// The cards as the mode has them: the SD card only on a DSi.
bool fatInitDefault(void) {
    return hostMountCards(dsiMode);
}

PERSONAL_DATA* personalData(void) {
    return &personal;
}

// Out-of-range codes are ignored: the field holds 3 bits.
void hostSetLanguage(int language) {
    if (language >= 0 && language < LANGUAGE_COUNT) personal.language = language;
}

void sysSetCartOwner(bool arm9) {
    cartOwnerArm9 = arm9;
}
bool hostCartOwnerIsArm9() {
    return cartOwnerArm9;
}

// Slot 2 is cartridge space on the bus, not part of main memory: it is a
// mapping of its own, not heap, so that it does not count as the program's
// memory. Fresh anonymous pages read as zero and cost nothing untouched.
static u8* _slot2() {
    if (slot2) return slot2;
#ifdef _WIN32
    slot2 = static_cast<u8*>(
        VirtualAlloc(nullptr, SLOT2_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* mapped = mmap(nullptr, SLOT2_SIZE, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    slot2 = mapped == MAP_FAILED ? nullptr : static_cast<u8*>(mapped);
#endif
    return slot2;
}

static void _releaseSlot2() {
#ifdef _WIN32
    if (slot2) VirtualFree(slot2, 0, MEM_RELEASE);
#else
    if (slot2) munmap(slot2, SLOT2_SIZE);
#endif
    slot2 = nullptr;
}

void hostSetEmulatorSignature(const char* sixBytes) {
    memset(emulatorId, 0, sizeof(emulatorId));
    if (sixBytes) memcpy(emulatorId, sixBytes, strnlen(sixBytes, sizeof(emulatorId)));
}

void hostSetSlot2Memory(const void* data, size_t size) {
    _releaseSlot2();
    if (!data || size == 0) return;
    u8* memory = _slot2();
    if (memory) memcpy(memory, data, size < SLOT2_SIZE ? size : SLOT2_SIZE);
}

void hostSetLoaderHeader(const void* data, size_t size) {
    memset(loaderHeader, 0, sizeof(loaderHeader));
    if (data) memcpy(loaderHeader, data, size < sizeof(loaderHeader) ? size : sizeof(loaderHeader));
}

static u8* _regionBytes(const MemoryRegion* region) {
    switch (region->start) {
        case EMULATOR_ID_ADDRESS:
            return emulatorId;
        case SLOT2_ADDRESS:
            return _slot2();
        default:
            return loaderHeader;
    }
}

const volatile void* memoryAt(u32 address) {
    const MemoryRegion* region = memoryRegionOf(address);
    if (!region) return nullptr;
    u8* bytes = _regionBytes(region);
    return bytes ? bytes + (address - region->start) : nullptr;
}

u32 memoryRegionRemaining(u32 address) {
    const MemoryRegion* region = memoryRegionOf(address);
    if (!region || !_regionBytes(region)) return 0;
    return region->size - (address - region->start);
}

void hostResetSystemState() {
    dsiMode = true;
    personal.language = LANGUAGE_ENGLISH;
    cartOwnerArm9 = false;
    hostSetEmulatorSignature(nullptr);
    hostSetSlot2Memory(nullptr, 0);
    hostSetLoaderHeader(nullptr, 0);
}

void hostReset() {
    hostResetConsoleState();
    hostResetInputState();
    hostResetDeviceState();
    hostResetSystemState();
}
