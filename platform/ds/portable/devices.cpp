// The device table, the default device and the open files.
#include "devices.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Long FAT names are up to 255 UTF-16 units; in UTF-8 up to 765 bytes.
static const size_t ENTRY_NAME_BUFFER = 768;

// A null device marks a free entry, and the entry owns its record. It refers to the device itself
// and not to a slot, so an open file stays with the device that opened it even if the slot is
// given to another.
struct OpenFile {
    const devoptab_t* device;
    void* record;  // the device's structSize bytes
};

static DeviceTable table = {{}, -1};
static const devoptab_t* devices[DS_DEVICE_SLOTS];  // beside the table's slots
static OpenFile files[DS_FILE_SLOTS];

static int _fail(int error) {
    errno = error;
    return -1;
}

template <typename T>
static T* _none(int error) {
    errno = error;
    return nullptr;
}

void dsResetDevices(void) {
    for (OpenFile& file : files) {
        free(file.record);
        file = {};
    }
    for (const devoptab_t*& device : devices) device = nullptr;
    deviceTableReset(&table);
}

static int _addSlot(const devoptab_t* device, bool storage) {
    if (!device) return -1;
    int slot = deviceTableAdd(&table, device->name, storage);
    if (slot >= 0) devices[slot] = device;
    return slot;
}

int dsAddDevice(const devoptab_t* device) {
    return _addSlot(device, false);
}

bool dsMountStorage(const devoptab_t* device) {
    return _addSlot(device, true) >= 0;
}

int dsDefaultSlot(void) {
    return table.defaultSlot;
}

const devoptab_t* dsDeviceAt(int slot) {
    return slot >= 0 && slot < DS_DEVICE_SLOTS ? devices[slot] : nullptr;
}

// The slot a path goes to: its device's, or the default's.
static int _route(const char* path) {
    return deviceTableRoute(&table, path, nullptr);
}

// Runs a device operation with the call record. A negative result fails:
// errno is then the operation's code (or `fallback` when it left none);
// otherwise errno stays as it was.
template <typename Result, typename Operation, typename... Args>
static Result _call(Operation operation, int fallback, Args... args) {
    // Callers can pass an operation the device lacks without checking it first.
    if (!operation) return (Result)_fail(ENOSYS);
    int saved = errno;
    struct _reent* r = dsCallRecord();
    // Cleared so that a code found afterwards can only come from this operation. The clearing can
    // also wipe errno, which is why errno is saved before it.
    r->_errno = 0;
    Result result = operation(r, args...);
    if (result < 0) return (Result)_fail(r->_errno ? r->_errno : fallback);
    errno = saved;
    return result;
}

void dsEnterProgramDirectory(const char* argv0) {
    if (!argv0) return;
    // The device's own chdir takes the whole path, "fat:/dir".
    size_t size = strlen(argv0) + 2;
    char* path = (char*)malloc(size);
    char* directory = (char*)malloc(size);
    int slot = path && directory ? deviceTableProgramDirectory(&table, argv0, directory) : -1;
    if (slot >= 0) {
        snprintf(path, size, "%s:%s", table.slots[slot].name, directory);
        int saved = errno;
        if (_call<int>(devices[slot]->chdir_r, EIO, (const char*)path) == 0)
            deviceTableChanged(&table, slot, true);
        errno = saved;
    }
    free(path);
    free(directory);
}

// ---------------------------------------------------------------------------
// Files

static OpenFile* _file(int fd) {
    // Standard descriptors give a negative index and so fail with EBADF, as do closed and
    // out-of-range ones.
    int index = fd - DS_FIRST_FILE;
    if (index < 0 || index >= DS_FILE_SLOTS || !files[index].device) return _none<OpenFile>(EBADF);
    return &files[index];
}

int dsOpen(const char* path, int flags, int mode) {
    int slot = _route(path);
    if (slot < 0) return -1;
    int index = 0;
    while (index < DS_FILE_SLOTS && files[index].device) index++;
    if (index == DS_FILE_SLOTS) return _fail(EMFILE);
    const devoptab_t* device = devices[slot];
    if (!device->open_r) return _fail(ENOSYS);
    void* record = calloc(1, device->structSize > 0 ? (size_t)device->structSize : 1);
    if (!record) return _fail(ENOMEM);
    if (_call<int>(device->open_r, ENOENT, record, path, flags, mode) < 0) {
        free(record);
        return -1;
    }
    files[index] = {device, record};
    return DS_FIRST_FILE + index;
}

ssize_t dsRead(int fd, void* buffer, size_t length) {
    OpenFile* file = _file(fd);
    if (!file) return -1;
    return _call<ssize_t>(file->device->read_r, EIO, file->record, (char*)buffer, length);
}

ssize_t dsWrite(int fd, const void* buffer, size_t length) {
    OpenFile* file = _file(fd);
    if (!file) return -1;
    return _call<ssize_t>(file->device->write_r, EIO, file->record, (const char*)buffer, length);
}

off_t dsSeek(int fd, off_t position, int whence) {
    OpenFile* file = _file(fd);
    if (!file) return -1;
    return _call<off_t>(file->device->seek_r, EINVAL, file->record, position, whence);
}

// The file is closed whatever the device says.
int dsClose(int fd) {
    OpenFile* file = _file(fd);
    if (!file) return -1;
    int result = 0;
    // A device without a close operation has nothing to report, and the close counts as a success.
    if (file->device->close_r) result = _call<int>(file->device->close_r, EIO, file->record);
    free(file->record);
    *file = {};
    return result < 0 ? -1 : 0;
}

int dsFstat(int fd, struct stat* st) {
    OpenFile* file = _file(fd);
    if (!file) return -1;
    if (!st) return _fail(EFAULT);
    // Fields that the device doesn't fill in read as zero.
    memset(st, 0, sizeof *st);
    return _call<int>(file->device->fstat_r, EIO, file->record, st);
}

// ---------------------------------------------------------------------------
// Paths

int dsStat(const char* path, struct stat* st) {
    int slot = _route(path);
    if (slot < 0) return -1;
    if (!st) return _fail(EFAULT);
    memset(st, 0, sizeof *st);
    return _call<int>(devices[slot]->stat_r, ENOENT, path, st);
}

int dsUnlink(const char* path) {
    int slot = _route(path);
    if (slot < 0) return -1;
    return _call<int>(devices[slot]->unlink_r, EIO, path);
}

int dsRmdir(const char* path) {
    int slot = _route(path);
    if (slot < 0) return -1;
    return _call<int>(devices[slot]->rmdir_r, EIO, path);
}

int dsRename(const char* from, const char* to) {
    int source = _route(from);
    if (source < 0) return -1;
    int target = _route(to);
    if (target < 0) return -1;
    if (source != target) return _fail(EXDEV);
    return _call<int>(devices[source]->rename_r, EIO, from, to);
}

int dsMkdir(const char* path, int mode) {
    int slot = _route(path);
    if (slot < 0) return -1;
    return _call<int>(devices[slot]->mkdir_r, EIO, path, mode);
}

// Only a storage device becomes the default; any other keeps its own
// current directory, so paths without a device stay on storage.
int dsChdir(const char* path) {
    int slot = _route(path);
    if (slot < 0) return -1;
    if (_call<int>(devices[slot]->chdir_r, ENOENT, path) < 0) return -1;
    deviceTableChanged(&table, slot, strchr(path, ':') != nullptr);
    return 0;
}

int dsStatvfs(const char* path, struct statvfs* st) {
    int slot = _route(path);
    if (slot < 0) return -1;
    if (!st) return _fail(EFAULT);
    memset(st, 0, sizeof *st);
    return _call<int>(devices[slot]->statvfs_r, EIO, path, st);
}

// ---------------------------------------------------------------------------
// Listings

DsListing* dsOpenListing(const char* path) {
    int slot = _route(path);
    if (slot < 0) return nullptr;
    const devoptab_t* device = devices[slot];
    if (!device->diropen_r || !device->dirnext_r) return _none<DsListing>(ENOSYS);
    DsListing* listing = (DsListing*)calloc(1, sizeof(DsListing));
    void* state = calloc(1, device->dirStateSize > 0 ? (size_t)device->dirStateSize : 1);
    if (!listing || !state) {
        free(listing);
        free(state);
        return _none<DsListing>(ENOMEM);
    }
    listing->slot = slot;
    listing->iter = {slot, state};
    int saved = errno;
    struct _reent* r = dsCallRecord();
    r->_errno = 0;
    if (!device->diropen_r(r, &listing->iter, path)) {
        int error = r->_errno ? r->_errno : ENOENT;
        free(state);
        free(listing);
        return _none<DsListing>(error);
    }
    errno = saved;
    return listing;
}

// The end of a listing is no error: errno stays as it was.
bool dsNextEntry(DsListing* listing, char* name, size_t size, bool* directory) {
    if (!listing || !name || size == 0) return false;
    char entry[ENTRY_NAME_BUFFER];
    entry[0] = '\0';  // the device writes a terminated name; the length is bounded anyway
    struct stat st = {};
    int saved = errno;
    struct _reent* r = dsCallRecord();
    r->_errno = 0;
    int result = devices[listing->slot]->dirnext_r(r, &listing->iter, entry, &st);
    errno = saved;
    if (result != 0) return false;
    size_t length = strnlen(entry, sizeof entry - 1);
    if (length > size - 1) length = size - 1;
    memcpy(name, entry, length);
    name[length] = '\0';
    if (directory) *directory = S_ISDIR(st.st_mode);
    return true;
}

void dsRewindListing(DsListing* listing) {
    if (!listing) return;
    _call<int>(devices[listing->slot]->dirreset_r, EIO, &listing->iter);
}

long dsTellListing(DsListing* listing) {
    if (!listing) return _fail(EBADF);
    const devoptab_t* device = devices[listing->slot];
    if (!device->dirtell_r) return _fail(ENOSYS);
    return _call<long>(device->dirtell_r, EIO, &listing->iter);
}

void dsSeekListing(DsListing* listing, long place) {
    if (!listing) return;
    const devoptab_t* device = devices[listing->slot];
    if (device->dirseek_r) _call<int>(device->dirseek_r, EIO, &listing->iter, place);
}

int dsCloseListing(DsListing* listing) {
    if (!listing) return _fail(EBADF);
    const devoptab_t* device = devices[listing->slot];
    int result = 0;
    if (device && device->dirclose_r) result = _call<int>(device->dirclose_r, EIO, &listing->iter);
    free(listing->iter.dirStruct);
    free(listing);
    return result < 0 ? -1 : 0;
}
