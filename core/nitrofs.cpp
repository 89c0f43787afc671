// The read-only "nitro:" device over the program image's name and allocation tables.
#include "nitrofs.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "rom.h"
#include "titles.h"
#include "tonccpy.h"

// Where the console keeps what the mount looks at.
static const u32 EMULATOR_SIGNATURE_ADDRESS = 0x04FFFA00;  // no$gba names itself here
static const char EMULATOR_SIGNATURE[] = "no$gba";
static const size_t EMULATOR_SIGNATURE_LENGTH = 6;
static const u32 SLOT2_BASE = 0x08000000;
static const u32 SLOT2_SIZE = 0x02000000;
static const u32 LOADER_HEADER_ADDRESS = 0x02FFE000;  // the running title's header copy

// Header fields, as offsets into the image header.
static const u32 HEADER_ROMVERSION = offsetof(tNDSHeader, romversion);
static const u32 HEADER_FNT_OFFSET = offsetof(tNDSHeader, filenameOffset);
static const u32 HEADER_FAT_OFFSET = offsetof(tNDSHeader, fatOffset);
static const u32 HEADER_TID_LOW = offsetof(tDSiHeader, tid_low);
static const u32 HEADER_TID_HIGH = offsetof(tDSiHeader, tid_high);
static const u32 SLOT2_LOADER_MARK = 0x0AC;  // "PASS" of a loader-prefixed image in slot 2
static const char LOADER_MARK[] = "PASS";
static const size_t LOADER_MARK_LENGTH = 4;

static const char CONTENT_PATH_FORMAT[] =
    "sd:" TITLE_DIR_FORMAT "/" TITLE_CONTENT_DIR "/000000%02x.app";
static const size_t CONTENT_PATH_SIZE = 64;

// Name and allocation table layout.
static const u32 FNT_DIR_RECORD_SIZE = 8;
static const u32 FAT_RECORD_SIZE = 8;
static const u16 DIR_INDEX_MASK = 0x0FFF;
static const u16 DIR_COUNT_MAX = 0x1000;
static const u8 ENTRY_END = 0x00;
static const u8 ENTRY_DIRECTORY = 0x80;
static const u8 ENTRY_LENGTH_MASK = 0x7F;
static const u16 FILE_ID_LIMIT = 0xF000;  // ids from here on name directories
// Entries one directory can hold: every file id and every directory id once.
static const int DIRECTORY_ENTRY_LIMIT = FILE_ID_LIMIT + DIR_COUNT_MAX;

static u32 fntOffset;
static u32 fatOffset;
static bool hasLoader;
static u16 chdirpathid = NITRO_ROOT_ID;
static FILE* ndsFile;
static off_t ndsFileLastpos;
static bool memorySource;  // slot-2 memory holds the image
static u16 directoryCount = DIR_COUNT_MAX;
static const char* const syspaths[2] = {".", ".."};

enum NitroEntry {
    NITRO_ENTRY_OK,
    NITRO_ENTRY_END,     // the directory's list has ended
    NITRO_ENTRY_BROKEN,  // short read or a corrupted table
};

// ---------------------------------------------------------------------------
// The image source

static void nitroSubSeek(off_t* npos, off_t pos, int dir) {
    if (dir == SEEK_CUR)
        *npos += pos;
    else
        *npos = pos;
}

// The copy merges an odd first or last byte into its halfword, which would
// read and rewrite the byte beside the caller's buffer; such bytes go
// through a scratch halfword instead.
static void _copyFromMemory(u8* dst, const u8* src, size_t count) {
    alignas(2) u8 scratch[2] = {};
    if (count > 0 && ((uintptr_t)dst & 1)) {
        tonccpy(scratch, src, 1);
        *dst++ = scratch[0];
        src++;
        count--;
    }
    size_t even = count & ~(size_t)1;
    tonccpy(dst, src, (uint)even);
    if (count & 1) {
        tonccpy(scratch, src + even, 1);
        dst[even] = scratch[0];
    }
}

static size_t _readMemory(off_t pos, void* ptr, size_t len) {
    if (pos < 0 || pos >= (off_t)SLOT2_SIZE) return 0;
    u32 address = SLOT2_BASE + (u32)pos;
    const volatile void* source = memoryAt(address);
    if (source == nullptr) return 0;
    u32 remaining = memoryRegionRemaining(address);
    size_t count = len < remaining ? len : remaining;
    _copyFromMemory((u8*)ptr, (const u8*)source, count);
    return count;
}

// -1 when the stream could not be positioned.
static ssize_t _readStream(off_t pos, void* ptr, size_t len) {
    if (pos != ndsFileLastpos && (pos < 0 || fseek(ndsFile, (long)pos, SEEK_SET) != 0)) return -1;
    return (ssize_t)fread(ptr, 1, len, ndsFile);
}

static ssize_t nitroSubRead(off_t* npos, void* ptr, size_t len) {
    ssize_t count = 0;
    if (ndsFile != nullptr)
        count = _readStream(*npos, ptr, len);
    else if (memorySource)
        count = (ssize_t)_readMemory(*npos, ptr, len);
    if (count > 0) *npos += count;
    ndsFileLastpos = *npos;
    // After a failed seek or a short read the stream may stand anywhere.
    if (ndsFile != nullptr && count < (ssize_t)len) {
        clearerr(ndsFile);
        ndsFileLastpos = -1;
    }
    return count < 0 ? 0 : count;
}

// True only when all `len` bytes were read.
static bool _readAt(off_t pos, void* ptr, size_t len) {
    off_t npos;
    nitroSubSeek(&npos, pos, SEEK_SET);
    return nitroSubRead(&npos, ptr, len) == (ssize_t)len;
}

static u32 _littleEndian(const u8* bytes, int width) {
    u32 value = 0;
    for (int i = width - 1; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

// A header word; bytes that could not be read count as zero.
static u32 _readWord(off_t pos) {
    u8 bytes[4] = {};
    off_t npos = pos;
    nitroSubRead(&npos, bytes, sizeof(bytes));
    return _littleEndian(bytes, 4);
}

// ---------------------------------------------------------------------------
// Listings

static bool _readDirRecord(u16 dirId, ROM_FNTDir* record) {
    u8 bytes[FNT_DIR_RECORD_SIZE];
    if ((dirId & DIR_INDEX_MASK) >= directoryCount) return false;
    if (!_readAt((off_t)fntOffset + (dirId & DIR_INDEX_MASK) * FNT_DIR_RECORD_SIZE, bytes,
                 sizeof(bytes)))
        return false;
    record->entry_start = _littleEndian(bytes, 4);
    record->entry_file_id = (u16)_littleEndian(bytes + 4, 2);
    record->parent_id = (u16)_littleEndian(bytes + 6, 2);
    return true;
}

// A listing whose record could not be read lists nothing, not even "." and "..".
static bool _resetListing(nitroDIRStruct* dir) {
    ROM_FNTDir record;
    if (!_readDirRecord(dir->cur_dir_id, &record)) {
        dir->namepos = -1;
        dir->spc = 2;
        return false;
    }
    dir->namepos = record.entry_start;
    dir->entry_id = record.entry_file_id;
    dir->parent_id = record.parent_id;
    dir->spc = 0;
    return true;
}

static void _listSpecial(nitroDIRStruct* dir, char* filename, u8* length, struct stat* st) {
    strcpy(filename, syspaths[dir->spc]);
    *length = (u8)strlen(filename);
    if (st != nullptr) st->st_mode = S_IFDIR;
    if (dir->spc == 0 || dir->cur_dir_id == NITRO_ROOT_ID)
        dir->dir_id = dir->cur_dir_id;
    else
        dir->dir_id = dir->parent_id;
    dir->spc++;
}

// A sub-directory entry must name a directory of the table other than the
// root and other than the one listed.
static NitroEntry _listDirectory(nitroDIRStruct* dir, u8 length, struct stat* st) {
    u8 id[2];
    if (nitroSubRead(&dir->pos, id, sizeof(id)) != sizeof(id)) return NITRO_ENTRY_BROKEN;
    u16 dirId = (u16)_littleEndian(id, 2);
    u16 index = dirId & DIR_INDEX_MASK;
    if (index >= directoryCount || index == 0 || index == (dir->cur_dir_id & DIR_INDEX_MASK))
        return NITRO_ENTRY_BROKEN;
    dir->dir_id = dirId;
    dir->namepos += length + 3;
    if (st != nullptr) st->st_mode = S_IFDIR;
    return NITRO_ENTRY_OK;
}

static NitroEntry _listFile(nitroDIRStruct* dir, u8 length, struct stat* st) {
    u8 record[FAT_RECORD_SIZE];
    if (dir->entry_id >= FILE_ID_LIMIT) return NITRO_ENTRY_BROKEN;
    nitroSubSeek(&dir->pos, (off_t)fatOffset + dir->entry_id * FAT_RECORD_SIZE, SEEK_SET);
    if (nitroSubRead(&dir->pos, record, sizeof(record)) != sizeof(record))
        return NITRO_ENTRY_BROKEN;
    ROM_FAT romfat = {_littleEndian(record, 4), _littleEndian(record + 4, 4)};
    if (romfat.bottom < romfat.top) return NITRO_ENTRY_BROKEN;
    dir->romfat = romfat;
    dir->entry_id++;
    dir->namepos += length + 1;
    if (st != nullptr) {
        st->st_mode = 0;
        st->st_size = romfat.bottom - romfat.top;
    }
    return NITRO_ENTRY_OK;
}

// The next entry's name (terminated; `length` bytes without the terminator)
// and type. The listing advances only past entries read whole.
static NitroEntry _nextEntry(nitroDIRStruct* dir, char* filename, u8* length, struct stat* st) {
    if (dir->spc < 2) {
        _listSpecial(dir, filename, length, st);
        return NITRO_ENTRY_OK;
    }
    if (dir->namepos < 0) return NITRO_ENTRY_BROKEN;
    u8 type;
    nitroSubSeek(&dir->pos, (off_t)fntOffset + dir->namepos, SEEK_SET);
    if (nitroSubRead(&dir->pos, &type, 1) != 1) return NITRO_ENTRY_BROKEN;
    if (type == ENTRY_END) return NITRO_ENTRY_END;
    *length = type & ENTRY_LENGTH_MASK;
    if (nitroSubRead(&dir->pos, filename, *length) != *length) return NITRO_ENTRY_BROKEN;
    filename[*length] = '\0';
    if (type & ENTRY_DIRECTORY) return _listDirectory(dir, *length, st);
    return _listFile(dir, *length, st);
}

// ---------------------------------------------------------------------------
// Path lookup

// Lists the directory until the entry `name` of the kind asked for; 0, or
// ENOENT at the listing's end, or EIO for a broken or endless listing. The
// listing stays on the entry found.
static int _scanFor(nitroDIRStruct* dir, const char* name, size_t nameLength, bool directory) {
    char entry[NITRO_NAME_MAX + 1];
    u8 length = 0;
    struct stat st = {};
    for (int step = 0; step < DIRECTORY_ENTRY_LIMIT; step++) {
        NitroEntry result = _nextEntry(dir, entry, &length, &st);
        if (result == NITRO_ENTRY_END) return ENOENT;
        if (result == NITRO_ENTRY_BROKEN) return EIO;
        if ((S_ISDIR(st.st_mode) != 0) == directory && length == nameLength &&
            memcmp(entry, name, length) == 0)
            return 0;
    }
    return EIO;
}

// Moves the listing into the sub-directory `name` of the directory listed.
static int _enterDirectory(nitroDIRStruct* dir, const char* name, size_t nameLength) {
    const int error = _scanFor(dir, name, nameLength, true);
    if (error != 0) return error;
    dir->cur_dir_id = dir->dir_id;
    return _resetListing(dir) ? 0 : EIO;
}

// The directory named by the first `pathLength` bytes of `path`; 0 or an errno.
static int _lookup(nitroDIRStruct* dir, const char* path, size_t pathLength) {
    if (path == nullptr) return ENOENT;
    const char* colon = (const char*)memchr(path, ':', pathLength);
    if (colon != nullptr) {
        pathLength -= colon + 1 - path;
        path = colon + 1;
    }
    if (pathLength > NITRO_PATH_MAX) return ENAMETOOLONG;
    char buffer[NITRO_PATH_MAX + 1];
    memcpy(buffer, path, pathLength);
    buffer[pathLength] = '\0';
    char* rest = buffer;
    dir->cur_dir_id = rest[0] == '/' ? (u16)NITRO_ROOT_ID : chdirpathid;
    if (!_resetListing(dir)) return EIO;
    for (;;) {
        while (*rest == '/') rest++;
        char* slash = strchr(rest, '/');
        if (slash != nullptr) *slash = '\0';
        if (*rest == '\0') return 0;
        int error = _enterDirectory(dir, rest, strlen(rest));
        if (error != 0 || slash == nullptr) return error;
        rest = slash + 1;
    }
}

static size_t _lengthAfterDevice(const char* path) {
    const char* colon = strchr(path, ':');
    return strlen(colon != nullptr ? colon + 1 : path);
}

static int _openFile(nitroFSStruct* file, const char* path) {
    if (path == nullptr) return ENOENT;
    if (_lengthAfterDevice(path) > NITRO_PATH_MAX) return ENAMETOOLONG;
    const char* slash = strrchr(path, '/');
    const char* colon = strrchr(path, ':');
    const char* cut = slash > colon ? slash : colon;
    size_t dirLength = cut != nullptr ? (size_t)(cut + 1 - path) : 0;
    const char* name = path + dirLength;
    nitroDIRStruct dir = {};
    int error = _lookup(&dir, path, dirLength);
    if (error == 0) error = _scanFor(&dir, name, strlen(name), false);
    if (error != 0) return error;
    off_t shift = hasLoader ? NITRO_LOADER_SIZE : 0;
    off_t start = dir.romfat.top + shift;
    // A file at image offset 0 counts as absent.
    if (start == 0) return ENOENT;
    file->start = start;
    file->end = dir.romfat.bottom + shift;
    file->pos = start;
    return 0;
}

// ---------------------------------------------------------------------------
// Device operations

static int nitroFSOpen(struct _reent* r, void* fileStruct, const char* path, int, int) {
    int error = _openFile((nitroFSStruct*)fileStruct, path);
    if (error == 0) return 0;
    if (r != nullptr && r->_errno == 0) r->_errno = error;
    return -1;
}

static int nitroFSClose(struct _reent*, void*) {
    return 0;
}

static ssize_t nitroFSRead(struct _reent*, void* fd, char* ptr, size_t len) {
    nitroFSStruct* file = (nitroFSStruct*)fd;
    if (file->pos >= file->end) return 0;
    size_t left = (size_t)(file->end - file->pos);
    if (len > left) len = left;
    return nitroSubRead(&file->pos, ptr, len);
}

// Seeks before the file's start are refused: they would read bytes of the
// image that belong to no file.
static off_t nitroFSSeek(struct _reent* r, void* fd, off_t pos, int dir) {
    nitroFSStruct* file = (nitroFSStruct*)fd;
    off_t base;
    if (dir == SEEK_SET)
        base = file->start;
    else if (dir == SEEK_CUR)
        base = file->pos;
    else if (dir == SEEK_END)
        base = file->end;
    else {
        r->_errno = EINVAL;
        return -1;
    }
    off_t target;
    bool overflow = __builtin_add_overflow(base, pos, &target);
    if ((overflow && pos > 0) || (!overflow && target > file->end)) return -1;
    if (overflow || target < file->start) {
        r->_errno = EINVAL;
        return -1;
    }
    file->pos = target;
    return file->pos - file->start;
}

static int nitroFSFstat(struct _reent*, void* fd, struct stat* st) {
    nitroFSStruct* file = (nitroFSStruct*)fd;
    st->st_size = file->end - file->start;
    return 0;
}

static int nitroFSstat(struct _reent* r, const char* path, struct stat* st) {
    nitroFSStruct file;
    if (_openFile(&file, path) == 0) {
        st->st_mode = S_IFREG;
        st->st_size = file.end - file.start;
        return 0;
    }
    nitroDIRStruct dir = {};
    int error = path != nullptr ? _lookup(&dir, path, strlen(path)) : ENOENT;
    if (error == 0) {
        st->st_mode = S_IFDIR;
        return 0;
    }
    r->_errno = error;
    return -1;
}

static int nitroFSChdir(struct _reent* r, const char* name) {
    nitroDIRStruct dir = {};
    int error = name != nullptr ? _lookup(&dir, name, strlen(name)) : ENOENT;
    if (error != 0) {
        r->_errno = error;
        return -1;
    }
    chdirpathid = dir.cur_dir_id;
    return 0;
}

static DIR_ITER* nitroFSDirOpen(struct _reent* r, DIR_ITER* dirState, const char* path) {
    nitroDIRStruct* dir = (nitroDIRStruct*)dirState->dirStruct;
    int error = path != nullptr ? _lookup(dir, path, strlen(path)) : ENOENT;
    if (error != 0) {
        r->_errno = error;
        return nullptr;
    }
    return dirState;
}

static int nitroDirReset(struct _reent* r, DIR_ITER* dirState) {
    if (_resetListing((nitroDIRStruct*)dirState->dirStruct)) return 0;
    r->_errno = EIO;
    return -1;
}

static int nitroFSDirNext(struct _reent* r, DIR_ITER* dirState, char* filename, struct stat* st) {
    char scratch[NITRO_NAME_MAX + 1];
    u8 length = 0;
    if (filename == nullptr) filename = scratch;
    if (_nextEntry((nitroDIRStruct*)dirState->dirStruct, filename, &length, st) == NITRO_ENTRY_OK)
        return 0;
    r->_errno = EIO;
    return -1;
}

static int nitroFSDirClose(struct _reent*, DIR_ITER*) {
    return 0;
}

// A read-only device: every operation that would change the image is left empty.
const devoptab_t nitroFSdevoptab = {
    .name = "nitro",
    .structSize = sizeof(nitroFSStruct),
    .open_r = nitroFSOpen,
    .close_r = nitroFSClose,
    .write_r = nullptr,
    .read_r = nitroFSRead,
    .seek_r = nitroFSSeek,
    .fstat_r = nitroFSFstat,
    .stat_r = nitroFSstat,
    .link_r = nullptr,
    .unlink_r = nullptr,
    .chdir_r = nitroFSChdir,
    .rename_r = nullptr,
    .mkdir_r = nullptr,
    .dirStateSize = sizeof(nitroDIRStruct),
    .diropen_r = nitroFSDirOpen,
    .dirreset_r = nitroDirReset,
    .dirnext_r = nitroFSDirNext,
    .dirclose_r = nitroFSDirClose,
    .statvfs_r = nullptr,
    .ftruncate_r = nullptr,
    .fsync_r = nullptr,
    .deviceData = nullptr,
    .chmod_r = nullptr,
    .fchmod_r = nullptr,
    .rmdir_r = nullptr,
    .lstat_r = nullptr,
    .utimes_r = nullptr,
    .fpathconf_r = nullptr,
    .pathconf_r = nullptr,
    .symlink_r = nullptr,
    .readlink_r = nullptr,
    .dirtell_r = nullptr,
    .dirseek_r = nullptr,
};

// ---------------------------------------------------------------------------
// Mount

static bool _memoryMatches(u32 address, const char* text, size_t length) {
    const volatile u8* bytes = (const volatile u8*)memoryAt(address);
    if (bytes == nullptr || memoryRegionRemaining(address) < length) return false;
    for (size_t i = 0; i < length; i++)
        if (bytes[i] != (u8)text[i]) return false;
    return true;
}

static u32 _memoryWord(u32 address) {
    u8 bytes[4] = {};
    const volatile u8* source = (const volatile u8*)memoryAt(address);
    if (source != nullptr && memoryRegionRemaining(address) >= sizeof(bytes))
        for (size_t i = 0; i < sizeof(bytes); i++) bytes[i] = source[i];
    return _littleEndian(bytes, 4);
}

// The standard format gives the directory count as the root's parent.
static void _readDirectoryCount() {
    u8 bytes[2] = {};
    directoryCount = DIR_COUNT_MAX;
    if (!_readAt((off_t)fntOffset + 6, bytes, sizeof(bytes))) return;
    u16 count = (u16)_littleEndian(bytes, 2);
    if (count > 0 && count <= DIR_COUNT_MAX) directoryCount = count;
}

// Reads the table offsets of the image at the source, from `header`.
static void _readTableOffsets(off_t header) {
    hasLoader = header != 0;
    fntOffset = _readWord(header + HEADER_FNT_OFFSET) + (u32)header;
    fatOffset = _readWord(header + HEADER_FAT_OFFSET) + (u32)header;
    _readDirectoryCount();
}

static int _register() {
    AddDevice(&nitroFSdevoptab);
    return 1;
}

static bool _mountSlot2(bool noCashGba) {
    sysSetCartOwner(true);
    if (_memoryMatches(SLOT2_BASE + SLOT2_LOADER_MARK, LOADER_MARK, LOADER_MARK_LENGTH)) {
        memorySource = true;
        _readTableOffsets(NITRO_LOADER_SIZE);
        return true;
    }
    if (!noCashGba) return false;
    memorySource = true;
    _readTableOffsets(0);
    return true;
}

static void _contentPath(char* path) {
    u32 tidHigh = _memoryWord(LOADER_HEADER_ADDRESS + HEADER_TID_HIGH);
    u32 tidLow = _memoryWord(LOADER_HEADER_ADDRESS + HEADER_TID_LOW);
    u32 version = _memoryWord(LOADER_HEADER_ADDRESS + HEADER_ROMVERSION) & 0xFF;
    snprintf(path, CONTENT_PATH_SIZE, CONTENT_PATH_FORMAT, (unsigned)tidHigh, (unsigned)tidLow,
             (unsigned)version);
}

static bool _mountFile(const char* path) {
    ndsFile = fopen(path, "rb");
    if (ndsFile == nullptr) return false;
    // Unbuffered from the first operation on: C allows no later change.
    setvbuf(ndsFile, nullptr, _IONBF, 0);
    u8 mark[LOADER_MARK_LENGTH] = {};
    bool loader = _readAt(0, mark, sizeof(mark)) && memcmp(mark, LOADER_MARK, sizeof(mark)) == 0;
    _readTableOffsets(loader ? NITRO_LOADER_SIZE : 0);
    return true;
}

int nitroFSInit(const char* ndsfile) {
    chdirpathid = NITRO_ROOT_ID;
    ndsFileLastpos = 0;
    if (ndsFile != nullptr) fclose(ndsFile);
    ndsFile = nullptr;
    memorySource = false;
    bool noCashGba =
        _memoryMatches(EMULATOR_SIGNATURE_ADDRESS, EMULATOR_SIGNATURE, EMULATOR_SIGNATURE_LENGTH);
    if ((noCashGba || !isDSiMode()) && _mountSlot2(noCashGba)) return _register();
    char contentPath[CONTENT_PATH_SIZE];
    if (ndsfile == nullptr && isDSiMode()) {
        _contentPath(contentPath);
        ndsfile = contentPath;
    }
    if (ndsfile == nullptr || !_mountFile(ndsfile)) return 0;
    return _register();
}
