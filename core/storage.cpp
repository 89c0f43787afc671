// File and directory operations that report their progress, and capacity and slot accounting.
#include "storage.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>

#include "frontend.h"
#include "titles.h"

static const size_t COPY_CHUNK = 128;
static const size_t PATH_BUFFER = 512;
static const size_t SIZE_WALK_FILE_BUFFER = 260;
static const size_t TITLE_DIR_BUFFER = 256;
static const unsigned char DIRECTORY_TYPE = 4;

void closeKeepingErrno(FILE* f) {
    const int error = errno;
    fclose(f);
    errno = error;
}

bool closeWritten(FILE* f, bool written) {
    const int writeErrno = errno;
    const bool closed = fclose(f) == 0;
    if (!written || closed) errno = writeErrno;
    return written && closed;
}

bool fileExists(const char* path) {
    if (!path) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// The copy loop: 128 bytes at a time until a piece comes back short. Gives
// COPY_WRITE_FAILED when a write fell short and COPY_READ_FAILED when a read
// failed, with errno from the failing call.
static int _copyPieces(const Frontend& frontend, FILE* in, FILE* out, u32 size,
                       unsigned char* buffer, unsigned long long* copied) {
    size_t got;
    do {
        unsigned long long missing = size - *copied;
        size_t request = missing < COPY_CHUNK ? (size_t)missing : COPY_CHUNK;
        got = fread(buffer, 1, request, in);
        if (got < request && ferror(in)) return COPY_READ_FAILED;
        if (fwrite(buffer, 1, got, out) != got) return COPY_WRITE_FAILED;
        *copied += got;
        reportProgress(frontend, *copied, size);
    } while (got == COPY_CHUNK);
    return COPY_DONE;
}

// A whole-file copy must get every byte of the source's length; a part may
// end early where the source ends.
static int _copyPart(const Frontend& frontend, const char* src, u32 offset, u32 size,
                     const char* dst, bool whole) {
    FILE* in = fopen(src, "rb");
    if (!in) return COPY_SOURCE_OPEN_FAILED;
    if (fileExists(dst)) remove(dst);
    FILE* out = fopen(dst, "wb");
    if (!out) {
        closeKeepingErrno(in);
        return COPY_DESTINATION_OPEN_FAILED;
    }
    int result = fseek(in, offset, SEEK_SET) == 0 ? COPY_DONE : COPY_READ_FAILED;
    unsigned char* buffer = (unsigned char*)malloc(COPY_CHUNK);
    unsigned long long copied = 0;
    if (result == COPY_DONE)
        result = buffer ? _copyPieces(frontend, in, out, size, buffer, &copied) : COPY_WRITE_FAILED;
    int failErrno = buffer ? errno : ENOMEM;
    if (result == COPY_DONE && whole && copied != size) {
        result = COPY_READ_FAILED;
        failErrno = EIO;
    }
    reportProgressEnd(frontend);
    free(buffer);
    // Buffered data reaches the card only here, so a full card may show now.
    if (fclose(out) != 0 && result == COPY_DONE) {
        result = COPY_WRITE_FAILED;
        failErrno = errno;
    }
    fclose(in);
    if (result != COPY_DONE) errno = failErrno;
    return result;
}

int copyFilePart(const Frontend& frontend, const char* src, u32 offset, u32 size, const char* dst) {
    if (!src) return COPY_NO_SOURCE_PATH;
    if (!dst) return COPY_NO_DESTINATION_PATH;
    return _copyPart(frontend, src, offset, size, dst, false);
}

int copyFilePart(const char* src, u32 offset, u32 size, const char* dst) {
    return copyFilePart(NO_FRONTEND, src, offset, size, dst);
}

// The source's length: COPY_DONE, or the failure's code with errno set.
static int _measure(const char* path, unsigned long long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return COPY_SOURCE_OPEN_FAILED;
    long position = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    closeKeepingErrno(f);
    if (position < 0) return COPY_READ_FAILED;
    // The console's file position is a signed 32-bit count.
    *size = (unsigned long long)(long long)(s32)position;
    return COPY_DONE;
}

int copyFile(const Frontend& frontend, const char* src, const char* dst) {
    if (!src) return COPY_NO_SOURCE_PATH;
    unsigned long long size = 0;
    const int measured = _measure(src, &size);
    if (!dst) return COPY_NO_DESTINATION_PATH;
    // A source that cannot be measured is not copied as an empty file.
    if (measured != COPY_DONE) return measured;
    return _copyPart(frontend, src, 0, (u32)size, dst, true);
}

int copyFile(const char* src, const char* dst) {
    return copyFile(NO_FRONTEND, src, dst);
}

unsigned long long getFileSize(FILE* f) {
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long position = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (position < 0) return 0;
    // The console's file position is a signed 32-bit count.
    return (unsigned long long)(long long)(s32)position;
}

unsigned long long getFileSizePath(const char* path) {
    if (!path) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    unsigned long long size = getFileSize(f);
    fclose(f);
    return size;
}

bool dirExists(const char* path) {
    if (!path) return false;
    DIR* dir = opendir(path);
    if (!dir) return false;
    closedir(dir);
    return true;
}

static bool _isDotEntry(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// "%s/%s" into `out`; false when it does not fit, so that no cut path is
// ever used.
static bool _joinPath(char* out, size_t size, const char* parent, const char* name) {
    int length = snprintf(out, size, "%s/%s", parent, name);
    return length >= 0 && (size_t)length < size;
}

static bool _removeReported(const Frontend& frontend, const char* path) {
    bool done = remove(path) == 0;
    reportRemoved(frontend, path, NULL, done);
    return done;
}

static bool _deleteEntry(const Frontend& frontend, const char* parent, const struct dirent* entry) {
    char path[PATH_BUFFER];
    if (!_joinPath(path, sizeof(path), parent, entry->d_name)) {
        reportRemoved(frontend, parent, entry->d_name, false);
        return false;
    }
    if (entry->d_type == DIRECTORY_TYPE) return deleteDir(frontend, path);
    return _removeReported(frontend, path);
}

bool deleteDir(const char* path) {
    return deleteDir(NO_FRONTEND, path);
}

bool deleteDir(const Frontend& frontend, const char* path) {
    if (!path || strcmp(path, "/") == 0) return false;
    bool result = true;
    DIR* dir = opendir(path);
    if (dir) {
        struct dirent* entry;
        while ((entry = readdir(dir)) != nullptr) {
            if (_isDotEntry(entry->d_name)) continue;
            if (!_deleteEntry(frontend, path, entry)) result = false;
        }
        closedir(dir);
    } else {
        result = false;
    }
    if (!_removeReported(frontend, path)) return false;
    return result;
}

static unsigned long long _entrySize(const char* parent, const struct dirent* entry) {
    if (entry->d_type == DIRECTORY_TYPE) {
        char path[PATH_BUFFER];
        return _joinPath(path, sizeof(path), parent, entry->d_name) ? getDirSize(path) : 0;
    }
    char path[SIZE_WALK_FILE_BUFFER];
    if (!_joinPath(path, sizeof(path), parent, entry->d_name)) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    unsigned long long size = getFileSize(f);
    fclose(f);
    return size;
}

unsigned long long getDirSize(const char* path) {
    if (!path) return 0;
    DIR* dir = opendir(path);
    if (!dir) return 0;
    unsigned long long total = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (!_isDotEntry(entry->d_name)) total += _entrySize(path, entry);
    }
    closedir(dir);
    return total;
}

int getMenuSlots() {
    return MENU_SLOTS;
}

// Title directories in one category; the firmware counts every directory
// there as a slot, whatever it holds, and ignores plain files.
static int _visitTitles(const char* category, TitleVisitor visit, void* context) {
    char path[TITLE_DIR_BUFFER];
    snprintf(path, sizeof(path), TITLE_ROOT "/%s", category);
    DIR* dir = opendir(path);
    if (!dir) return 0;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (_isDotEntry(entry->d_name) || entry->d_type != DIRECTORY_TYPE) continue;
        count++;
        if (visit) visit(category, entry->d_name, context);
    }
    closedir(dir);
    return count;
}

int forEachTitle(TitleVisitor visit, void* context) {
    int count = 0;
    for (const TitleKind& kind : titleKinds)
        if (kind.menuSlot) count += _visitTitles(kind.dir, visit, context);
    return count;
}

int getMenuSlotsFree() {
    return MENU_SLOTS - forEachTitle(nullptr, nullptr);
}

unsigned long long getSDCardSize() {
    struct statvfs st;
    if (statvfs("/", &st) != 0) return 0;
    return (unsigned long long)st.f_bsize * st.f_blocks;
}

unsigned long long getSDCardFree() {
    struct statvfs st;
    if (statvfs("/", &st) != 0) return 0;
    return (unsigned long long)st.f_bsize * st.f_bavail;
}

unsigned long long getDsiSize() {
    return DSI_MEMORY_SIZE;
}

unsigned long long getDsiFree() {
    unsigned long long used = 0;
    char path[TITLE_DIR_BUFFER];
    for (const TitleKind& kind : titleKinds) {
        if (!kind.chargedToMemory) continue;
        snprintf(path, sizeof(path), TITLE_ROOT "/%s", kind.dir);
        used += getDirSize(path);
    }
    // Checked before rounding so that the rounding cannot overflow.
    if (used > DSI_MEMORY_SIZE) return 0;
    if (used % STORAGE_BLOCK_SIZE) used += STORAGE_BLOCK_SIZE - used % STORAGE_BLOCK_SIZE;
    if (used > DSI_MEMORY_SIZE) return 0;
    return DSI_MEMORY_SIZE - used;
}
