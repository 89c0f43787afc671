// The device-table operations over the FAT layer: errno codes go to the
// call record, results as the C library's calls give them.
#include "fat_devoptab.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

enum { FAT_NAME_MAX = 255, FAT_FILE_MODE = 0777 };

struct FatDevice {
    devoptab_t devoptab;
    FatVolume* volume;
};

struct FileRecord {
    FatFile* file;
};

struct DirRecordState {
    FatDir* dir;
};

static FatDevice devices[FAT_DEVICES];
static FatVolume* (*defaultLookup)(void) = nullptr;

static int _fail(struct _reent* r, int error) {
    r->_errno = error;
    return -1;
}

void fatSetDefaultVolume(FatVolume* (*defaultVolume)(void)) {
    defaultLookup = defaultVolume;
}

// The volume a path names and the path on it.
static FatVolume* _route(struct _reent* r, const char* path, const char** rest) {
    if (!path) {
        r->_errno = EFAULT;
        return nullptr;
    }
    const char* colon = strchr(path, ':');
    *rest = colon ? colon + 1 : path;
    FatVolume* volume = nullptr;
    if (!colon) {
        volume = defaultLookup ? defaultLookup() : devices[0].volume;
    } else {
        for (const FatDevice& device : devices) {
            const char* name = device.devoptab.name;
            if (device.volume && strlen(name) == (size_t)(colon - path) &&
                memcmp(name, path, (size_t)(colon - path)) == 0)
                volume = device.volume;
        }
    }
    if (!volume) r->_errno = ENODEV;
    return volume;
}

// A result of the FAT layer: 0 stays 0, an error becomes -1 in the record.
static int _result(struct _reent* r, int error) {
    return error ? _fail(r, error) : 0;
}

static int _openFlags(int flags) {
    int access = flags & O_ACCMODE;
    int fat = access == O_RDONLY   ? FAT_OPEN_READ
              : access == O_WRONLY ? FAT_OPEN_WRITE
                                   : FAT_OPEN_READ | FAT_OPEN_WRITE;
    if (flags & O_CREAT) fat |= FAT_OPEN_CREATE;
    if (flags & O_TRUNC) fat |= FAT_OPEN_TRUNCATE;
    if (flags & O_APPEND) fat |= FAT_OPEN_APPEND;
    if (flags & O_EXCL) fat |= FAT_OPEN_EXCLUSIVE;
    return fat;
}

static int _open(struct _reent* r, void* fileStruct, const char* path, int flags, int) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    if (!volume) return -1;
    int error = 0;
    FatFile* file = fatOpen(volume, rest, _openFlags(flags), &error);
    if (!file) return _fail(r, error);
    ((FileRecord*)fileStruct)->file = file;
    return 0;
}

static int _close(struct _reent* r, void* fd) {
    FileRecord* record = (FileRecord*)fd;
    int error = fatClose(record->file);
    record->file = nullptr;
    return _result(r, error);
}

static ssize_t _read(struct _reent* r, void* fd, char* ptr, size_t len) {
    int error = 0;
    uint32_t size = len > INT32_MAX ? INT32_MAX : (uint32_t)len;
    int32_t n = fatRead(((FileRecord*)fd)->file, ptr, size, &error);
    if (n < 0) return _fail(r, error);
    return n;
}

// A short write gives what was written; the error shows at the next call.
static ssize_t _write(struct _reent* r, void* fd, const char* ptr, size_t len) {
    int error = 0;
    uint32_t size = len > INT32_MAX ? INT32_MAX : (uint32_t)len;
    int32_t n = fatWrite(((FileRecord*)fd)->file, ptr, size, &error);
    if (n <= 0 && error) return _fail(r, error);
    return n;
}

static off_t _seek(struct _reent* r, void* fd, off_t pos, int dir) {
    int whence = dir == SEEK_SET ? 0 : dir == SEEK_CUR ? 1 : dir == SEEK_END ? 2 : -1;
    uint32_t position = 0;
    int error = fatSeek(((FileRecord*)fd)->file, pos, whence, &position);
    if (error) return _fail(r, error);
    // A position past what off_t holds cannot be reported.
    if (sizeof(off_t) == 4 && position > (uint32_t)INT32_MAX) return _fail(r, EOVERFLOW);
    return (off_t)position;
}

static void _fillStat(struct stat* st, bool directory, uint32_t size) {
    memset(st, 0, sizeof *st);
    st->st_mode = (directory ? S_IFDIR : S_IFREG) | FAT_FILE_MODE;
    st->st_size = size;
    st->st_nlink = 1;
#ifndef _WIN32  // Windows' stat has no blocks
    st->st_blksize = BLOCK_SECTOR_SIZE;
    st->st_blocks = (size + BLOCK_SECTOR_SIZE - 1) / BLOCK_SECTOR_SIZE;
#endif
}

static int _fstat(struct _reent*, void* fd, struct stat* st) {
    _fillStat(st, false, fatFileSize(((FileRecord*)fd)->file));
    return 0;
}

static int _stat(struct _reent* r, const char* path, struct stat* st) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    if (!volume) return -1;
    FatStat fst;
    int error = fatStat(volume, rest, &fst);
    if (error) return _fail(r, error);
    _fillStat(st, fst.directory, fst.size);
    if (fst.readOnly) st->st_mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    return 0;
}

static int _unlink(struct _reent* r, const char* path) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    return volume ? _result(r, fatRemove(volume, rest)) : -1;
}

static int _rmdir(struct _reent* r, const char* path) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    if (!volume) return -1;
    FatStat fst;
    int error = fatStat(volume, rest, &fst);
    if (!error && !fst.directory) error = ENOTDIR;
    return _result(r, error ? error : fatRemove(volume, rest));
}

static int _chdir(struct _reent* r, const char* path) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    if (!volume) return -1;
    // "fat:" alone is that device's root.
    return _result(r, fatChdir(volume, *rest ? rest : "/"));
}

static int _mkdir(struct _reent* r, const char* path, int) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    return volume ? _result(r, fatMkdir(volume, rest)) : -1;
}

static DIR_ITER* _diropen(struct _reent* r, DIR_ITER* dirState, const char* path) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    if (!volume) return nullptr;
    int error = 0;
    FatDir* dir = fatOpendir(volume, *rest ? rest : "/", &error);
    if (!dir) {
        r->_errno = error;
        return nullptr;
    }
    ((DirRecordState*)dirState->dirStruct)->dir = dir;
    return dirState;
}

static int _dirreset(struct _reent*, DIR_ITER* dirState) {
    fatRewinddir(((DirRecordState*)dirState->dirStruct)->dir);
    return 0;
}

// The end of a listing is -1 with ENOENT. `filename` holds FAT_NAME_BYTES.
static int _dirnext(struct _reent* r, DIR_ITER* dirState, char* filename, struct stat* filestat) {
    FatEntry entry;
    int error = fatReaddir(((DirRecordState*)dirState->dirStruct)->dir, &entry);
    if (error) return _fail(r, error);
    strcpy(filename, entry.name);
    if (filestat) _fillStat(filestat, entry.directory, entry.size);
    return 0;
}

static long _dirtell(struct _reent*, DIR_ITER* dirState) {
    return fatTelldir(((DirRecordState*)dirState->dirStruct)->dir);
}

static int _dirseek(struct _reent*, DIR_ITER* dirState, long place) {
    fatSeekdir(((DirRecordState*)dirState->dirStruct)->dir, place);
    return 0;
}

static int _dirclose(struct _reent*, DIR_ITER* dirState) {
    DirRecordState* state = (DirRecordState*)dirState->dirStruct;
    fatClosedir(state->dir);
    state->dir = nullptr;
    return 0;
}

static int _statvfs(struct _reent* r, const char* path, struct statvfs* buf) {
    const char* rest = nullptr;
    FatVolume* volume = _route(r, path, &rest);
    if (!volume) return -1;
    FatSpace space;
    int error = fatSpace(volume, &space);
    if (error) return _fail(r, error);
    memset(buf, 0, sizeof *buf);
    buf->f_bsize = space.clusterBytes;
    buf->f_frsize = space.clusterBytes;
    buf->f_blocks = space.clusters;
    buf->f_bfree = space.freeClusters;
    buf->f_bavail = space.freeClusters;
    buf->f_namemax = FAT_NAME_MAX;
    return 0;
}

static int _fsync(struct _reent* r, void* fd) {
    return _result(r, fatFileFlush(((FileRecord*)fd)->file));
}

const devoptab_t* fatDevice(const char* name, FatVolume* volume) {
    FatDevice* free = nullptr;
    for (FatDevice& device : devices) {
        if (device.volume && strcmp(device.devoptab.name, name) == 0) free = &device;
    }
    for (FatDevice& device : devices) {
        if (!free && !device.volume) free = &device;
    }
    if (!free || !volume) return nullptr;
    free->volume = volume;
    devoptab_t& d = free->devoptab;
    memset(&d, 0, sizeof d);
    d.name = name;
    d.structSize = sizeof(FileRecord);
    d.open_r = _open;
    d.close_r = _close;
    d.write_r = _write;
    d.read_r = _read;
    d.seek_r = _seek;
    d.fstat_r = _fstat;
    d.stat_r = _stat;
    d.unlink_r = _unlink;
    d.chdir_r = _chdir;
    d.mkdir_r = _mkdir;
    d.dirStateSize = sizeof(DirRecordState);
    d.diropen_r = _diropen;
    d.dirreset_r = _dirreset;
    d.dirnext_r = _dirnext;
    d.dirclose_r = _dirclose;
    d.dirtell_r = _dirtell;
    d.dirseek_r = _dirseek;
    d.statvfs_r = _statvfs;
    d.fsync_r = _fsync;
    d.deviceData = volume;
    d.rmdir_r = _rmdir;
    d.lstat_r = _stat;
    return &d;
}

void fatForgetDevices(void) {
    for (FatDevice& device : devices) device = {};
}
