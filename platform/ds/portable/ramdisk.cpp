// A read-only device over files in memory, all in its root directory.
#include "ramdisk.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

// Serves the device-table calls from a caller's array of files in memory. dsRamDisk stores the
// array and fills the one device table, so it has to run before an operation is called. Opening
// resolves a path through _name and _find and puts a RamOpenFile into the record that the caller
// supplies; reads and seeks then work on that record alone. Listings keep just a counter, which
// _dirnext turns into "." and ".." and then the files in array order. Requests to change something
// end in EROFS.
static const unsigned long BLOCK_SIZE = 512;
static const u32 ROOT_ENTRIES = 2;  // "." and ".."

// Borrowed from the caller of dsRamDisk: open records and listings read through this array, so it
// has to stay in place while they are in use.
static const DsRamFile* ramFiles;
static int ramFileCount;

// Lives in the record of structSize bytes handed to each file operation. The position may lie past
// the end of the file, but is never negative.
struct RamOpenFile {
    const DsRamFile* file;
    off_t position;
};

struct RamListing {
    u32 next;  // entries listed so far, "." and ".." included
};

static int _fail(struct _reent* r, int error) {
    r->_errno = error;
    return -1;
}

// The path after "name:" and any leading '/'. Only the root and names in it
// exist; "." and an empty path are the root.
static const char* _name(const char* path) {
    const char* colon = strchr(path, ':');
    const char* name = colon ? colon + 1 : path;
    while (*name == '/') name++;
    // Stepping over the dot leaves an empty string, so "ram:/." and "ram:/" both come out as the
    // root.
    if (strcmp(name, ".") == 0) name += 1;
    return name;
}

static bool _isRoot(const char* path) {
    const char* name = _name(path);
    while (*name == '/') name++;
    return *name == '\0';
}

// Compares the whole name, case included, and gives the first match when two files share a name.
static const DsRamFile* _find(const char* path) {
    const char* name = _name(path);
    for (int i = 0; i < ramFileCount; i++)
        if (strcmp(ramFiles[i].name, name) == 0) return &ramFiles[i];
    return nullptr;
}

static int _open(struct _reent* r, void* record, const char* path, int flags, int) {
    // The flags are checked before the path, so O_CREAT gives EROFS even for a file that exists.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) return _fail(r, EROFS);
    const DsRamFile* file = _find(path);
    if (!file) return _fail(r, _isRoot(path) ? EISDIR : ENOENT);
    *(RamOpenFile*)record = {file, 0};
    return 0;
}

// The record owns nothing, so there is nothing to release.
static int _close(struct _reent*, void*) {
    return 0;
}

static ssize_t _read(struct _reent*, void* record, char* buffer, size_t length) {
    RamOpenFile* open = (RamOpenFile*)record;
    // This test has to come before the subtraction: a seek may have gone past the end, and the
    // difference would then wrap to a huge size_t.
    if (open->position >= (off_t)open->file->size) return 0;
    size_t left = (size_t)(open->file->size - open->position);
    if (length > left) length = left;
    memcpy(buffer, open->file->data + open->position, length);
    open->position += (off_t)length;
    return (ssize_t)length;
}

static off_t _seek(struct _reent* r, void* record, off_t position, int whence) {
    RamOpenFile* open = (RamOpenFile*)record;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return _fail(r, EINVAL);
    // In a 10-byte file, SEEK_END with -4 gives 6, and the next read returns at most 4 bytes.
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? open->position : open->file->size;
    off_t target = base + position;
    if (target < 0) return _fail(r, EINVAL);
    open->position = target;
    return target;
}

static void _fileStatus(const DsRamFile* file, struct stat* st) {
    st->st_mode = S_IFREG | 0444;
    st->st_size = file->size;
    st->st_nlink = 1;
#ifndef _WIN32  // Windows' stat has no blocks
    st->st_blksize = BLOCK_SIZE;
    st->st_blocks = (file->size + BLOCK_SIZE - 1) / BLOCK_SIZE;
#endif
}

static int _fstat(struct _reent*, void* record, struct stat* st) {
    _fileStatus(((RamOpenFile*)record)->file, st);
    return 0;
}

static int _stat(struct _reent* r, const char* path, struct stat* st) {
    if (_isRoot(path)) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 1;
        return 0;
    }
    const DsRamFile* file = _find(path);
    if (!file) return _fail(r, ENOENT);
    _fileStatus(file, st);
    return 0;
}

// Stands for both unlink and rmdir, which share this signature; mkdir takes a mode as well and
// needs its own function.
static int _readOnly(struct _reent* r, const char*) {
    return _fail(r, EROFS);
}

static int _mkdir(struct _reent* r, const char*, int) {
    return _fail(r, EROFS);
}

// The root is the only directory, so a successful change has nothing to remember.
static int _chdir(struct _reent* r, const char* path) {
    if (_isRoot(path)) return 0;
    return _fail(r, _find(path) ? ENOTDIR : ENOENT);
}

static DIR_ITER* _diropen(struct _reent* r, DIR_ITER* iter, const char* path) {
    if (!_isRoot(path)) {
        _fail(r, _find(path) ? ENOTDIR : ENOENT);
        return nullptr;
    }
    ((RamListing*)iter->dirStruct)->next = 0;
    return iter;
}

static int _dirreset(struct _reent*, DIR_ITER* iter) {
    ((RamListing*)iter->dirStruct)->next = 0;
    return 0;
}

static int _dirnext(struct _reent* r, DIR_ITER* iter, char* name, struct stat* st) {
    RamListing* listing = (RamListing*)iter->dirStruct;
    // The end is reported as ENOENT without advancing the counter, so further calls give the same
    // answer until a reset.
    if (listing->next >= ROOT_ENTRIES + (u32)ramFileCount) return _fail(r, ENOENT);
    u32 index = listing->next++;
    if (index < ROOT_ENTRIES) {
        strcpy(name, index == 0 ? "." : "..");
        if (st) st->st_mode = S_IFDIR;
        return 0;
    }
    // With 3 files, counter values 0 and 1 are the dot entries, 2 to 4 are files 0 to 2, and 5 is
    // the end.
    const DsRamFile* file = &ramFiles[index - ROOT_ENTRIES];
    strcpy(name, file->name);
    if (st) _fileStatus(file, st);
    return 0;
}

static int _dirclose(struct _reent*, DIR_ITER*) {
    return 0;
}

// Full: every block is taken by the files, and nothing can be written.
static int _statvfs(struct _reent*, const char*, struct statvfs* st) {
    fsblkcnt_t blocks = 0;
    for (int i = 0; i < ramFileCount; i++)
        blocks += (ramFiles[i].size + BLOCK_SIZE - 1) / BLOCK_SIZE;
    st->f_bsize = BLOCK_SIZE;
    st->f_frsize = BLOCK_SIZE;
    st->f_blocks = blocks;
    st->f_bfree = 0;
    st->f_bavail = 0;
    st->f_flag = ST_RDONLY;
    return 0;
}

static devoptab_t ramDevice;

// A negative count is taken as an empty disk. The name is kept as a pointer, so the string must
// outlive the device. Operations not assigned here stay null, write_r among them.
const devoptab_t* dsRamDisk(const char* name, const DsRamFile* files, int count) {
    ramFiles = files;
    ramFileCount = count > 0 ? count : 0;
    ramDevice = {};
    ramDevice.name = name;
    ramDevice.structSize = sizeof(RamOpenFile);
    ramDevice.open_r = _open;
    ramDevice.close_r = _close;
    ramDevice.read_r = _read;
    ramDevice.seek_r = _seek;
    ramDevice.fstat_r = _fstat;
    ramDevice.stat_r = _stat;
    ramDevice.unlink_r = _readOnly;
    ramDevice.rmdir_r = _readOnly;
    ramDevice.mkdir_r = _mkdir;
    ramDevice.chdir_r = _chdir;
    ramDevice.dirStateSize = sizeof(RamListing);
    ramDevice.diropen_r = _diropen;
    ramDevice.dirreset_r = _dirreset;
    ramDevice.dirnext_r = _dirnext;
    ramDevice.dirclose_r = _dirclose;
    ramDevice.statvfs_r = _statvfs;
    return &ramDevice;
}
