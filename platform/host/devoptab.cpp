// Files and listings of registered devices: a device's operations behind a
// real FILE* (a cookie stream) and behind DIR.
#include <cstdlib>
#include <cstring>

#include "devices_internal.h"

enum { DEVICE_NAME_BUFFER = 768 };  // a long FAT name in UTF-8, with room to spare

// A device file's stream buffer: the C library's default for a cookie
// stream, 8 KiB, costs a device read (and for the embedded filesystem a host
// read) per 8 KiB of a copy made in 128-byte pieces.
static constexpr size_t DEVICE_STREAM_BUFFER = 64 * 1024;

struct DeviceFile {
    const devoptab_t* device;
    void* record;  // the device's structSize bytes
    char buffer[DEVICE_STREAM_BUFFER];
};

// A failing operation that left no code in its record still fails visibly.
static void _takeErrno(const _reent& r, int fallback) {
    errno = r._errno ? r._errno : fallback;
}

static int _fail(int error) {
    errno = error;
    return -1;
}

static bool _refused(int error) {
    errno = error;
    return false;
}

static FILE* _noFile(int error) {
    errno = error;
    return nullptr;
}

static ssize_t _deviceRead(void* cookie, char* buffer, size_t size) {
    DeviceFile* file = static_cast<DeviceFile*>(cookie);
    if (!file->device->read_r) return _fail(ENOSYS);
    _reent r = {};
    ssize_t n = file->device->read_r(&r, file->record, buffer, size);
    if (n < 0) _takeErrno(r, EIO);
    return n < 0 ? -1 : n;
}

// A cookie write must not give a negative count: 0 is its error.
static ssize_t _deviceWrite(void* cookie, const char* buffer, size_t size) {
    DeviceFile* file = static_cast<DeviceFile*>(cookie);
    if (!file->device->write_r) {
        errno = ENOSYS;
        return 0;
    }
    _reent r = {};
    ssize_t n = file->device->write_r(&r, file->record, buffer, size);
    if (n < 0) _takeErrno(r, EIO);
    return n < 0 ? 0 : n;
}

static int _deviceSeek(void* cookie, off64_t* offset, int whence) {
    DeviceFile* file = static_cast<DeviceFile*>(cookie);
    if (!file->device->seek_r) return _fail(ENOSYS);
    _reent r = {};
    off_t at = file->device->seek_r(&r, file->record, *offset, whence);
    if (at < 0) {
        _takeErrno(r, EINVAL);
        return -1;
    }
    *offset = at;
    return 0;
}

static int _deviceClose(void* cookie) {
    DeviceFile* file = static_cast<DeviceFile*>(cookie);
    int result = 0;
    if (file->device->close_r) {
        _reent r = {};
        result = file->device->close_r(&r, file->record);
        if (result < 0) _takeErrno(r, EIO);
    }
    free(file->record);
    delete file;
    return result < 0 ? -1 : 0;
}

static void* _record(int size) {
    return calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
}

FILE* deviceFopen(const devoptab_t* device, const char* path, const char* mode, int flags) {
    if (!device->open_r) return _noFile(ENOSYS);
    void* record = _record(device->structSize);
    if (!record) return _noFile(ENOMEM);
    _reent r = {};
    if (device->open_r(&r, record, path, flags, 0666) < 0) {
        free(record);
        _takeErrno(r, ENOENT);
        return nullptr;
    }
    DeviceFile* file = new DeviceFile{device, record, {}};
    cookie_io_functions_t io = {_deviceRead, _deviceWrite, _deviceSeek, _deviceClose};
    FILE* stream = fopencookie(file, mode, io);
    if (!stream) {
        int error = errno;
        _deviceClose(file);
        errno = error;
        return nullptr;
    }
    // The C library has written out the buffer before it closes the cookie.
    setvbuf(stream, file->buffer, _IOFBF, sizeof(file->buffer));
    return stream;
}

bool deviceOpendir(const devoptab_t* device, int slot, const char* path, hostDIR* dir) {
    if (!device->diropen_r || !device->dirnext_r) return _refused(ENOSYS);
    dir->iter.device = slot;
    dir->iter.dirStruct = _record(device->dirStateSize);
    if (!dir->iter.dirStruct) return _refused(ENOMEM);
    _reent r = {};
    if (!device->diropen_r(&r, &dir->iter, path)) {
        _takeErrno(r, ENOENT);
        free(dir->iter.dirStruct);
        dir->iter.dirStruct = nullptr;
        return false;
    }
    dir->device = device;
    return true;
}

// The end of a listing is not an error: errno stays as it was.
struct dirent* deviceReaddir(hostDIR* dir) {
    char name[DEVICE_NAME_BUFFER] = {};
    struct stat st = {};
    _reent r = {};
    if (dir->device->dirnext_r(&r, &dir->iter, name, &st) != 0) return nullptr;
    memset(&dir->entry, 0, sizeof(dir->entry));
    size_t length = strnlen(name, sizeof(dir->entry.d_name) - 1);
    memcpy(dir->entry.d_name, name, length);
    dir->entry.d_type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    return &dir->entry;
}

long deviceTelldir(hostDIR* dir) {
    _reent r = {};
    if (!dir->device->dirtell_r) {
        errno = ENOSYS;
        return -1;
    }
    long place = dir->device->dirtell_r(&r, &dir->iter);
    if (place < 0) _takeErrno(r, EIO);
    return place;
}

void deviceSeekdir(hostDIR* dir, long place) {
    _reent r = {};
    if (dir->device->dirseek_r) dir->device->dirseek_r(&r, &dir->iter, place);
}

void deviceRewinddir(hostDIR* dir) {
    _reent r = {};
    if (dir->device->dirreset_r) dir->device->dirreset_r(&r, &dir->iter);
}

int deviceClosedir(hostDIR* dir) {
    _reent r = {};
    int result = dir->device->dirclose_r ? dir->device->dirclose_r(&r, &dir->iter) : 0;
    if (result < 0) _takeErrno(r, EIO);
    free(dir->iter.dirStruct);
    dir->iter.dirStruct = nullptr;
    return result < 0 ? -1 : 0;
}
