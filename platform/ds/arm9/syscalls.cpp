// The C library's system calls on the DS: files and paths go through the
// device table, standard output and error to the selected console, the heap
// grows from the end of the program towards the stack.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "console.h"
#include "devices.h"
#include "start.h"

extern "C" {
// Only the addresses of these two symbols matter: they bound the range that _sbrk hands out.
extern char __heap_start[];
extern char __heap_end[];
}

enum { STANDARD_INPUT = 0, STANDARD_OUTPUT = 1, STANDARD_ERROR = 2 };

// The C library's streams hold BUFSIZ (1 KiB) and take no size from fstat:
// a copy in small pieces would reach the card two sectors a command. A file
// opened here gets a buffer of 16 sectors, so that the card moves runs.
enum : size_t { STREAM_BUFFER = 8 * 1024 };

// Device operations leave their error code in this record's _errno. In newlib errno is that same
// field, so devices.cpp has to save errno before it clears the record.
struct _reent* dsCallRecord(void) {
    return _REENT;
}

static int _fail(int error) {
    errno = error;
    return -1;
}

extern "C" {

FILE* __real_fopen(const char* path, const char* mode);

// Every fopen of the program comes here (the link wraps it).
FILE* __wrap_fopen(const char* path, const char* mode) {
    FILE* f = __real_fopen(path, mode);
    // Without the memory for it the stream gets the library's own size.
    if (f) setvbuf(f, nullptr, _IOFBF, STREAM_BUFFER);
    return f;
}

size_t __real_fread(void* buffer, size_t size, size_t count, FILE* f);
size_t __real_fwrite(const void* buffer, size_t size, size_t count, FILE* f);

// A copy in the install's 128-byte pieces spends more in the C library's
// general read and write paths than in the card: a piece that the stream's
// buffer holds, or has room for, is moved here as its getc and putc macros
// move bytes (the buffer's position and its count of bytes left or room
// left); anything else takes the library's own path.
static bool _bytes(size_t size, size_t count, size_t* bytes) {
    *bytes = size * count;
    return count != 0 && *bytes / count == size && *bytes <= (size_t)INT32_MAX;
}

// The C library's memcpy here is its portable one, a word at a time: the
// pieces, aligned and of whole 32-byte blocks, go eight words at a time.
static void _move(void* to, const void* from, size_t bytes) {
    if ((((uintptr_t)to | (uintptr_t)from) & 3u) != 0 || (bytes & 31u) != 0 || bytes == 0) {
        memcpy(to, from, bytes);
        return;
    }
    asm volatile(
        "1:\n\t"
        "ldmia %[from]!, {r2, r3, r4, r5}\n\t"
        "stmia %[to]!, {r2, r3, r4, r5}\n\t"
        "ldmia %[from]!, {r2, r3, r4, r5}\n\t"
        "stmia %[to]!, {r2, r3, r4, r5}\n\t"
        "subs %[bytes], %[bytes], #32\n\t"
        "bne 1b"
        : [to] "+r"(to), [from] "+r"(from), [bytes] "+r"(bytes)
        :
        : "r2", "r3", "r4", "r5", "cc", "memory");
}

size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* f) {
    size_t bytes = 0;
    if (f && _bytes(size, count, &bytes) && (f->_flags & __SRD) && f->_r > 0 &&
        bytes <= (size_t)f->_r) {
        _move(buffer, f->_p, bytes);
        f->_p += bytes;
        f->_r -= (int)bytes;
        return count;
    }
    return __real_fread(buffer, size, count, f);
}

// Only while room is left after the piece: a full buffer is the library's
// to write out.
size_t __wrap_fwrite(const void* buffer, size_t size, size_t count, FILE* f) {
    size_t bytes = 0;
    if (f && _bytes(size, count, &bytes) && (f->_flags & __SWR) &&
        !(f->_flags & (__SLBF | __SNBF)) && f->_w > 0 && bytes < (size_t)f->_w) {
        _move(f->_p, buffer, bytes);
        f->_p += bytes;
        f->_w -= (int)bytes;
        return count;
    }
    return __real_fwrite(buffer, size, count, f);
}

int _open(const char* path, int flags, int mode) {
    return dsOpen(path, flags, mode);
}

int _close(int fd) {
    // Descriptors below DS_FIRST_FILE have no entry in the file table, so closing one succeeds and
    // changes nothing.
    if (fd < DS_FIRST_FILE) return 0;
    return dsClose(fd);
}

ssize_t _read(int fd, void* buffer, size_t length) {
    if (fd < DS_FIRST_FILE) return 0;  // no keyboard: input is always at its end
    return dsRead(fd, buffer, length);
}

ssize_t _write(int fd, const void* buffer, size_t length) {
    if (fd == STANDARD_OUTPUT || fd == STANDARD_ERROR) {
        dsConsoleWrite((const char*)buffer, length);
        // dsConsoleWrite returns no count, so the whole length is reported; a smaller one would
        // make stdio treat the write as incomplete.
        return (ssize_t)length;
    }
    if (fd == STANDARD_INPUT) return _fail(EBADF);
    return dsWrite(fd, buffer, length);
}

off_t _lseek(int fd, off_t position, int whence) {
    if (fd < DS_FIRST_FILE) return _fail(ESPIPE);
    return dsSeek(fd, position, whence);
}

int _fstat(int fd, struct stat* st) {
    if (fd < DS_FIRST_FILE) {
        memset(st, 0, sizeof *st);
        // A character device, in agreement with _isatty: newlib consults both when it picks a
        // stream's buffering.
        st->st_mode = S_IFCHR;
        return 0;
    }
    return dsFstat(fd, st);
}

int _isatty(int fd) {
    return fd < DS_FIRST_FILE;
}

int _stat(const char* path, struct stat* st) {
    return dsStat(path, st);
}

int _unlink(const char* path) {
    return dsUnlink(path);
}

// The C library's own rename goes through link and unlink; a device renames
// in one step.
int _rename_r(struct _reent*, const char* from, const char* to) {
    return dsRename(from, to);
}

int _link(const char*, const char*) {
    return _fail(EMLINK);
}

int mkdir(const char* path, mode_t mode) {
    return dsMkdir(path, (int)mode);
}

int rmdir(const char* path) {
    return dsRmdir(path);
}

int chdir(const char* path) {
    return dsChdir(path);
}

int statvfs(const char* path, struct statvfs* buf) {
    return dsStatvfs(path, buf);
}

int fstatvfs(int, struct statvfs*) {
    return _fail(ENOSYS);
}

void* _sbrk(ptrdiff_t increment) {
    static char* end = __heap_start;
    // Compares the increment with the room on either side, so that a huge request can't overflow a
    // pointer. With 0x100 bytes left, 0x100 succeeds and 0x101 fails; a negative increment may go
    // back as far as __heap_start.
    if (increment > __heap_end - end || increment < __heap_start - end) {
        errno = ENOMEM;
        return (void*)-1;
    }
    char* previous = end;
    end += increment;
    return previous;
}

int _gettimeofday(struct timeval* tv, void*) {
    if (!tv) return 0;
    u64 frames = dsFrameCount();
    tv->tv_sec = (time_t)(dsStartTime() + frames / DS_FRAMES_PER_SECOND);
    // Multiplies before dividing to keep the fraction: 90 frames give 1 second and 30 * 1000000 /
    // 60 = 500000 microseconds.
    tv->tv_usec = (suseconds_t)(frames % DS_FRAMES_PER_SECOND * 1000000 / DS_FRAMES_PER_SECOND);
    return 0;
}

int _getpid(void) {
    return 1;
}

int _kill(int, int) {
    return _fail(EINVAL);
}

void _exit(int) {
    dsPowerOff();
}

// ---------------------------------------------------------------------------
// Directory listings

struct dsDIR {
    DsListing* listing;
    // Overwritten by each readdir on this listing and freed by closedir, so callers must copy what
    // they want to keep.
    struct dirent entry;
};

DIR* opendir(const char* path) {
    DIR* dir = (DIR*)calloc(1, sizeof(DIR));
    if (!dir) {
        errno = ENOMEM;
        return nullptr;
    }
    dir->listing = dsOpenListing(path);
    if (dir->listing) return dir;
    free(dir);
    return nullptr;
}

struct dirent* readdir(DIR* dir) {
    if (!dir) return nullptr;
    bool directory = false;
    // Null means the end or a failure alike; errno doesn't tell them apart, since dsNextEntry
    // restores it.
    if (!dsNextEntry(dir->listing, dir->entry.d_name, sizeof dir->entry.d_name, &directory))
        return nullptr;
    dir->entry.d_type = directory ? DT_DIR : DT_REG;
    return &dir->entry;
}

void rewinddir(DIR* dir) {
    if (dir) dsRewindListing(dir->listing);
}

long telldir(DIR* dir) {
    if (!dir) return _fail(EBADF);
    return dsTellListing(dir->listing);
}

void seekdir(DIR* dir, long place) {
    if (dir) dsSeekListing(dir->listing, place);
}

int closedir(DIR* dir) {
    if (!dir) return _fail(EBADF);
    // dsCloseListing frees the listing even when it reports an error, so dir is freed in either
    // case.
    int result = dsCloseListing(dir->listing);
    free(dir);
    return result;
}

}  // extern "C"
