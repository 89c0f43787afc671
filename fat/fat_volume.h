// A FAT16/FAT32 filesystem over a block device: files, directories, long
// names. Portable: it uses only the C library's string and memory calls.
//
// Paths are UTF-8 without a device prefix, '/'-separated; a path that does
// not begin with '/' starts at the volume's current directory. Names match
// without regard to ASCII case, by long name or by 8.3 alias. Errors are
// errno codes (ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY, ENOSPC, EIO, ...);
// 0 is success.
#pragma once

#include <stdint.h>

#include "blockdev.h"

enum {
    FAT_NAME_BYTES = 768,  // a long name (255 UTF-16 units) in UTF-8, with its end
    FAT_CACHE_SECTORS = 32,
};

struct FatVolume;
struct FatFile;
struct FatDir;

enum FatOpenFlags {
    FAT_OPEN_READ = 1,
    FAT_OPEN_WRITE = 2,
    FAT_OPEN_CREATE = 4,      // make the file when it is missing
    FAT_OPEN_TRUNCATE = 8,    // cut an existing file to nothing
    FAT_OPEN_APPEND = 16,     // every write goes to the end
    FAT_OPEN_EXCLUSIVE = 32,  // with CREATE: fail when it exists
};

struct FatStat {
    bool directory;
    bool readOnly;
    uint32_t size;
    uint16_t date;  // FAT date and time of the last change
    uint16_t time;
};

struct FatSpace {
    uint32_t clusterBytes;
    uint32_t clusters;
    uint32_t freeClusters;
};

struct FatEntry {
    char name[FAT_NAME_BYTES];
    bool directory;
    uint32_t size;
};

// Finds the volume: a FAT16 or FAT32 boot sector at sector 0, or the first
// FAT partition of a partition table there. Null with *error (EIO when the
// medium fails, EINVAL when it holds no FAT16/FAT32 volume, ENOMEM).
FatVolume* fatMount(const BlockDevice* device, int* error);
// Writes everything back and frees the volume; open files and listings of it
// must be closed first (EBUSY otherwise, and nothing is freed).
int fatUnmount(FatVolume* volume);
// Writes back every changed sector and the free-cluster summary.
int fatFlush(FatVolume* volume);
// 16 or 32.
int fatType(const FatVolume* volume);

int fatChdir(FatVolume* volume, const char* path);

// Null with *error. Directories cannot be opened as files (EISDIR).
FatFile* fatOpen(FatVolume* volume, const char* path, int flags, int* error);
// Bytes read or written, or -1 with *error. A short write ends with *error
// set (ENOSPC when the volume is full) and gives what was written.
int32_t fatRead(FatFile* file, void* buffer, uint32_t size, int* error);
int32_t fatWrite(FatFile* file, const void* buffer, uint32_t size, int* error);
// whence: 0 from the start, 1 from the position, 2 from the end. Positions
// past the end are allowed; a write there fills the gap with zeros.
int fatSeek(FatFile* file, int64_t offset, int whence, uint32_t* position);
uint32_t fatTell(const FatFile* file);
uint32_t fatFileSize(const FatFile* file);
// Writes the file's directory entry and every changed sector.
int fatFileFlush(FatFile* file);
// Flushes and frees the file, also when the flush fails (its error is given).
int fatClose(FatFile* file);

// Deletes a file or an empty directory.
int fatRemove(FatVolume* volume, const char* path);
int fatMkdir(FatVolume* volume, const char* path);
int fatStat(FatVolume* volume, const char* path, FatStat* st);
int fatSpace(FatVolume* volume, FatSpace* space);

// Subdirectories list their "." and ".." entries; the root has none.
FatDir* fatOpendir(FatVolume* volume, const char* path, int* error);
// 0 with the next entry, ENOENT at the end, another code on an error.
int fatReaddir(FatDir* dir, FatEntry* entry);
void fatRewinddir(FatDir* dir);
// The place before the next entry (never negative), and a return to it. A
// place told before anything was written to the volume since ends the
// listing instead.
long fatTelldir(FatDir* dir);
void fatSeekdir(FatDir* dir, long place);
void fatClosedir(FatDir* dir);

// The clock that stamps changed entries: FAT date in the high 16 bits, time
// in the low. The default reads the C library's time().
void fatSetClock(uint32_t (*now)(void));
