// The device table behind the C library's file and directory calls: a path
// "name:..." goes to the device of that name, any other path to the default
// device. Files are numbered from DS_FIRST_FILE; 0 to 2 are the standard
// streams, which the caller serves.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include "device_table.h"
#include "platform.h"

enum {
    DS_DEVICE_SLOTS = DEVICE_TABLE_SLOTS,
    DS_FILE_SLOTS = 32,
    DS_FIRST_FILE = 3,
};

// The record every device operation gets, supplied by the C library glue.
struct _reent* dsCallRecord(void);

// Back to an empty table with no open files (listings are the caller's).
void dsResetDevices(void);
// Registers a device: replaces one of the same name or takes a free slot.
// The slot, or -1.
int dsAddDevice(const devoptab_t* device);
// Registers a storage device. The first one mounted becomes the default.
bool dsMountStorage(const devoptab_t* device);
// Makes the directory of the program's own path current when that path is
// "name:/dir/file" on a storage device; otherwise leaves the default as it is.
void dsEnterProgramDirectory(const char* argv0);
// The default device's slot and its device, or -1 and null.
int dsDefaultSlot(void);
const devoptab_t* dsDeviceAt(int slot);

// The calls, with errno set on failure as the C library's are.
int dsOpen(const char* path, int flags, int mode);
ssize_t dsRead(int fd, void* buffer, size_t length);
ssize_t dsWrite(int fd, const void* buffer, size_t length);
off_t dsSeek(int fd, off_t position, int whence);
int dsClose(int fd);
int dsFstat(int fd, struct stat* st);
int dsStat(const char* path, struct stat* st);
int dsUnlink(const char* path);
int dsRmdir(const char* path);
int dsRename(const char* from, const char* to);
int dsMkdir(const char* path, int mode);
int dsChdir(const char* path);
int dsStatvfs(const char* path, struct statvfs* st);

// A directory listing of one device.
struct DsListing {
    int slot;
    DIR_ITER iter;
};
// Null with errno when the directory cannot be opened.
DsListing* dsOpenListing(const char* path);
// The next entry's name (at most size - 1 bytes) and whether it is a
// directory; false at the end or on an error.
bool dsNextEntry(DsListing* listing, char* name, size_t size, bool* directory);
void dsRewindListing(DsListing* listing);
// -1 with errno when the device tells no places.
long dsTellListing(DsListing* listing);
void dsSeekListing(DsListing* listing, long place);
int dsCloseListing(DsListing* listing);
