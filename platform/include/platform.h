// What the system needs from the console's libraries: screens and text
// consoles, buttons, the vertical blank, the DSi-mode flag, firmware settings,
// the firmware digests, the FAT devices and the device table. The host build
// and the DS build each implement this header; nothing in source/ may reach
// past it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#ifdef _WIN32
// mkdir with its mode, the link and socket types Windows lacks.
#include "platform_windows.h"
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef unsigned int uint;

// ---------------------------------------------------------------------------
// Screens and text consoles

enum { CONSOLE_COLUMNS = 32, CONSOLE_ROWS = 24 };

// Colour of a console cell. The console keeps one current colour; it
// survives consoleClear.
enum ConsoleColour : u8 {
    CONSOLE_COLOUR_NONE = 0,  // an empty cell
    CONSOLE_COLOUR_WHITE,     // "\e[47m", the colour at start
    CONSOLE_COLOUR_RED,       // "\e[31m"
    CONSOLE_COLOUR_YELLOW,    // "\e[33m"
    CONSOLE_COLOUR_GREEN,     // "\e[42m" (a text colour, not a background)
};

// One 32x24 text console. Cells hold the byte last written there; an empty
// cell holds 0 with CONSOLE_COLOUR_NONE.
struct PrintConsole {
    u8 cell[CONSOLE_ROWS][CONSOLE_COLUMNS];
    u8 colour[CONSOLE_ROWS][CONSOLE_COLUMNS];
    int cursorX;
    int cursorY;
    bool wrapPending;  // a character was written in column 31
    u8 currentColour;
    bool mainDisplay;  // main engine: the upper screen
    bool initialised;
    // Escape sequence being parsed.
    int escState;
    char escBuffer[16];
    int escLength;
    // Bumped on every change, so that a front end redraws only what changed.
    u32 generation;
};

typedef enum { MODE_0_2D = 0x10000 } VideoMode;
typedef enum { VRAM_A_MAIN_BG = 1 } VramAType;
typedef enum { VRAM_C_SUB_BG = 4 } VramCType;
typedef enum { BgType_Text4bpp = 1 } BgType;
typedef enum { BgSize_T_256x256 = 0 } BgSize;

void videoSetMode(u32 mode);
void videoSetModeSub(u32 mode);
void vramSetBankA(VramAType type);
void vramSetBankC(VramCType type);

// Sets up `console` (or a default console when null) on a background layer of
// the main engine (upper screen) or the sub engine (lower screen), clears it,
// selects it and returns it.
PrintConsole* consoleInit(PrintConsole* console, int layer, BgType type, BgSize size, int mapBase,
                          int tileBase, bool mainDisplay, bool loadGraphics);
// All standard output goes to `console` from now on. Returns the one
// selected before.
PrintConsole* consoleSelect(PrintConsole* console);
// Blanks the selected console; cursor to row 0, column 0. The colour stays.
void consoleClear(void);

// ---------------------------------------------------------------------------
// Buttons

enum KEYPAD_BITS : u32 {
    KEY_A = 1u << 0,
    KEY_B = 1u << 1,
    KEY_SELECT = 1u << 2,
    KEY_START = 1u << 3,
    KEY_RIGHT = 1u << 4,
    KEY_LEFT = 1u << 5,
    KEY_UP = 1u << 6,
    KEY_DOWN = 1u << 7,
    KEY_R = 1u << 8,
    KEY_L = 1u << 9,
    KEY_X = 1u << 10,
    KEY_Y = 1u << 11,
};

// Samples the pad. keysDown() then gives the buttons held now and not at the
// sample before; two samples in a row leave nothing newly pressed.
void scanKeys(void);
u32 keysDown(void);
u32 keysHeld(void);

// ---------------------------------------------------------------------------
// Frames, mode, firmware settings

// Blocks until the next vertical blank (60 per second).
void swiWaitForVBlank(void);
// True when the DSi's own hardware is enabled.
bool isDSiMode(void);

// The firmware's user settings; the system reads only `language` (0 Japanese,
// 1 English, 2 French, 3 German, 4 Italian, 5 Spanish, 6 Chinese, 7 Korean).
struct PERSONAL_DATA {
    u8 language : 3;
};
PERSONAL_DATA* personalData(void);
#define PersonalData (personalData())

// ---------------------------------------------------------------------------
// Firmware digests

// CRC-16 with the reflected polynomial 0xA001 and no final XOR, from `crc`.
u16 swiCRC16(u16 crc, const void* data, u32 size);

// SHA-1. They work only in DSi mode; on a DS they do nothing and leave
// `digest` as it was.
struct swiSHA1context_t {
    alignas(8) u8 opaque[128];
};
void swiSHA1Init(swiSHA1context_t* ctx);
void swiSHA1Update(swiSHA1context_t* ctx, const void* data, size_t len);
void swiSHA1Final(void* digest, swiSHA1context_t* ctx);
void swiSHA1Calc(void* digest, const void* data, size_t len);

// ---------------------------------------------------------------------------
// Memory and buses

// Gives the slot-2 cartridge bus to the ARM9 (true) or the ARM7.
void sysSetCartOwner(bool arm9);
// Where the bytes at a console address can be read, or null when nothing is
// mapped there. Regions the system reads: the emulator's identification at
// 0x04FFFA00, slot-2 cartridge memory from 0x08000000 (32 MiB), and the
// loader's copy of the running title's header at 0x02FFE000 (4 KiB). A
// pointer stays valid up to the end of its region.
const volatile void* memoryAt(u32 address);
// Bytes from `address` to the end of its region (0 when unmapped).
u32 memoryRegionRemaining(u32 address);

// ---------------------------------------------------------------------------
// Storage: FAT devices and the device table

// Mounts the DSi SD card as "sd" (DSi mode only) and the flashcard as "fat".
// The first device mounted becomes the default; the current directory becomes
// the directory of argv[0] when that names one of these devices and holds a
// '/', otherwise the root of the default device. True when one was mounted.
bool fatInitDefault(void);

// Per-call error record of the device operations (struct _reent): an
// operation reports an error by storing it in _errno, which the caller then
// sees as errno. The C library has it, or each platform declares it here.
#include "platform_libc.h"

struct DIR_ITER {
    int device;
    void* dirStruct;
};

struct devoptab_t {
    const char* name;
    int structSize;
    int (*open_r)(struct _reent* r, void* fileStruct, const char* path, int flags, int mode);
    int (*close_r)(struct _reent* r, void* fd);
    ssize_t (*write_r)(struct _reent* r, void* fd, const char* ptr, size_t len);
    ssize_t (*read_r)(struct _reent* r, void* fd, char* ptr, size_t len);
    off_t (*seek_r)(struct _reent* r, void* fd, off_t pos, int dir);
    int (*fstat_r)(struct _reent* r, void* fd, struct stat* st);
    int (*stat_r)(struct _reent* r, const char* file, struct stat* st);
    int (*link_r)(struct _reent* r, const char* existing, const char* newLink);
    int (*unlink_r)(struct _reent* r, const char* name);
    int (*chdir_r)(struct _reent* r, const char* name);
    int (*rename_r)(struct _reent* r, const char* oldName, const char* newName);
    int (*mkdir_r)(struct _reent* r, const char* path, int mode);
    int dirStateSize;
    DIR_ITER* (*diropen_r)(struct _reent* r, DIR_ITER* dirState, const char* path);
    int (*dirreset_r)(struct _reent* r, DIR_ITER* dirState);
    int (*dirnext_r)(struct _reent* r, DIR_ITER* dirState, char* filename, struct stat* filestat);
    int (*dirclose_r)(struct _reent* r, DIR_ITER* dirState);
    int (*statvfs_r)(struct _reent* r, const char* path, struct statvfs* buf);
    int (*ftruncate_r)(struct _reent* r, void* fd, off_t len);
    int (*fsync_r)(struct _reent* r, void* fd);
    void* deviceData;
    int (*chmod_r)(struct _reent* r, const char* path, mode_t mode);
    int (*fchmod_r)(struct _reent* r, void* fd, mode_t mode);
    int (*rmdir_r)(struct _reent* r, const char* name);
    int (*lstat_r)(struct _reent* r, const char* file, struct stat* st);
    int (*utimes_r)(struct _reent* r, const char* filename, const struct timeval times[2]);
    long (*fpathconf_r)(struct _reent* r, void* fd, int name);
    long (*pathconf_r)(struct _reent* r, const char* path, int name);
    int (*symlink_r)(struct _reent* r, const char* target, const char* linkpath);
    ssize_t (*readlink_r)(struct _reent* r, const char* path, char* buf, size_t buflen);
    // The listing's place, and a return to a place told: a place that no
    // longer leads where it did ends the listing, so a reader can tell.
    long (*dirtell_r)(struct _reent* r, DIR_ITER* dirState);
    int (*dirseek_r)(struct _reent* r, DIR_ITER* dirState, long place);
};

// Registers a device: replaces one of the same name or takes a free slot.
// Gives the slot, or -1 when the table is full.
int AddDevice(const devoptab_t* device);
