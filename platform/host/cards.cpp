// "sd:" and "fat:" over host directories, confined to the card directory.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "devices_internal.h"

enum : unsigned long long { LARGEST_CLUSTER = 32768 };  // FAT's biggest cluster
enum { NAME_LIMIT = 255 };

// ---------------------------------------------------------------------------
// Paths

// Lexical: "." stays, ".." stops at the root, doubled '/' count once.
std::string cardPathOf(const HostCard& card, const char* path) {
    std::vector<std::string> parts;
    std::string text = path[0] == '/' ? std::string(path) : card.cwd + "/" + path;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('/', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

static std::string _parentOf(const std::string& cardPath) {
    size_t slash = cardPath.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : cardPath.substr(0, slash);
}

static std::string _hostOf(const HostCard& card, const std::string& cardPath) {
    return cardPath == "/" ? card.directory : card.directory + cardPath;
}

static bool _inside(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

static bool _realPath(const std::string& path, std::string* real) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return false;
    *real = buffer;
    return true;
}

// 0 when the host path of `cardPath` stays in the card, links followed, else
// an errno. The deepest ancestor that exists decides: what is below it does
// not exist yet and cannot lead anywhere. A dangling link counts as existing
// and fails, so that creating through it cannot land outside. With
// `followLast` false only the parent is checked (the call acts on the entry
// itself, as unlink, mkdir and rename do).
static int _confine(const HostCard& card, const std::string& cardPath, bool followLast) {
    std::string root;
    if (!_realPath(card.directory, &root)) return errno;
    std::string probe = followLast ? cardPath : _parentOf(cardPath);
    struct stat st;
    while (lstat(_hostOf(card, probe).c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return errno;
        if (probe == "/") return ENOENT;
        probe = _parentOf(probe);
    }
    std::string real;
    if (!_realPath(_hostOf(card, probe), &real)) return errno == ENOENT ? ENOENT : EACCES;
    return _inside(real, root) ? 0 : EACCES;
}

// The host path for a call, or false with errno set.
static bool _hostPathFor(const HostCard& card, const char* path, bool followLast,
                         std::string* hostPath) {
    std::string cardPath = cardPathOf(card, path);
    int error = _confine(card, cardPath, followLast);
    if (error != 0) {
        errno = error;
        return false;
    }
    *hostPath = _hostOf(card, cardPath);
    return true;
}

std::string cardHostPath(const HostCard& card, const char* path) {
    std::string hostPath;
    int saved = errno;
    bool inside = _hostPathFor(card, path, true, &hostPath);
    errno = saved;
    return inside ? hostPath : std::string();
}

static int _fail(int error) {
    errno = error;
    return -1;
}

static FILE* _noFile(int error) {
    errno = error;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Files. Under a write limit a file goes through a cookie stream whose
// writes count against the limit, so fwrite, fflush and fclose see ENOSPC.

struct LimitedFile {
    int fd;
    HostCard* card;
};

static size_t _writable(const HostCard& card, size_t wanted) {
    if (card.writeLimit < 0) return wanted;
    unsigned long long left = static_cast<unsigned long long>(card.writeLimit);
    return left < wanted ? static_cast<size_t>(left) : wanted;
}

static ssize_t _limitedWrite(void* cookie, const char* buffer, size_t size) {
    LimitedFile* file = static_cast<LimitedFile*>(cookie);
    size_t allowed = _writable(*file->card, size);
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = write(file->fd, buffer + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (file->card->writeLimit >= 0) file->card->writeLimit -= static_cast<long long>(done);
    if (done < size && done == allowed) errno = ENOSPC;
    // A cookie write gives what it wrote; a short count is the error.
    return static_cast<ssize_t>(done);
}

static ssize_t _limitedRead(void* cookie, char* buffer, size_t size) {
    return read(static_cast<LimitedFile*>(cookie)->fd, buffer, size);
}

static int _limitedSeek(void* cookie, off64_t* offset, int whence) {
    off64_t at = lseek64(static_cast<LimitedFile*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

static int _limitedClose(void* cookie) {
    LimitedFile* file = static_cast<LimitedFile*>(cookie);
    int result = close(file->fd);
    delete file;
    return result;
}

static FILE* _limitedFopen(HostCard& card, const std::string& hostPath, const char* mode,
                           int flags) {
    int fd = open(hostPath.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    LimitedFile* file = new LimitedFile{fd, &card};
    cookie_io_functions_t io = {_limitedRead, _limitedWrite, _limitedSeek, _limitedClose};
    FILE* stream = fopencookie(file, mode, io);
    if (!stream) {
        int error = errno;
        _limitedClose(file);
        errno = error;
    }
    return stream;
}

FILE* cardFopen(HostCard& card, const char* path, const char* mode, int flags) {
    bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (writes && card.readOnly) return _noFile(EROFS);
    std::string hostPath;
    if (!_hostPathFor(card, path, true, &hostPath)) return nullptr;
    // A FAT driver opens no directory as a file; the host would.
    struct stat st;
    if (::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return _noFile(EISDIR);
    if (writes && card.writeLimit >= 0) return _limitedFopen(card, hostPath, mode, flags);
    return fopen(hostPath.c_str(), mode);
}

// ---------------------------------------------------------------------------
// Names and status

int cardStat(HostCard& card, const char* path, struct stat* st) {
    std::string hostPath;
    if (!_hostPathFor(card, path, true, &hostPath)) return -1;
    return ::stat(hostPath.c_str(), st);
}

int cardAccess(HostCard& card, const char* path, int mode) {
    std::string hostPath;
    if (!_hostPathFor(card, path, true, &hostPath)) return -1;
    if ((mode & W_OK) && card.readOnly) return _fail(EROFS);
    return access(hostPath.c_str(), mode);
}

int cardMkdir(HostCard& card, const char* path, mode_t mode) {
    if (card.readOnly) return _fail(EROFS);
    if (cardPathOf(card, path) == "/") return _fail(EEXIST);
    std::string hostPath;
    if (!_hostPathFor(card, path, false, &hostPath)) return -1;
    return mkdir(hostPath.c_str(), mode);
}

// The card's own directory is never removed or moved, whatever path names it.
int cardRemove(HostCard& card, const char* path, int (*removal)(const char*)) {
    if (card.readOnly) return _fail(EROFS);
    if (cardPathOf(card, path) == "/") return _fail(EBUSY);
    std::string hostPath;
    if (!_hostPathFor(card, path, false, &hostPath)) return -1;
    return removal(hostPath.c_str());
}

int cardRename(HostCard& card, const char* from, const char* to) {
    if (card.readOnly) return _fail(EROFS);
    if (cardPathOf(card, from) == "/" || cardPathOf(card, to) == "/") return _fail(EBUSY);
    std::string hostFrom, hostTo;
    if (!_hostPathFor(card, from, false, &hostFrom)) return -1;
    if (!_hostPathFor(card, to, false, &hostTo)) return -1;
    return rename(hostFrom.c_str(), hostTo.c_str());
}

// A cluster size that gives both figures exactly, as a FAT volume would.
static unsigned long long _clusterFor(unsigned long long total, unsigned long long available) {
    unsigned long long cluster = LARGEST_CLUSTER;
    while (cluster > 1 && (total % cluster != 0 || available % cluster != 0)) cluster /= 2;
    return cluster;
}

static int _statvfsOverride(const HostCard& card, struct statvfs* st) {
    if (card.statvfsFail) return _fail(EIO);
    unsigned long long cluster = _clusterFor(card.statvfsTotal, card.statvfsAvailable);
    memset(st, 0, sizeof(*st));
    st->f_bsize = cluster;
    st->f_frsize = cluster;
    st->f_blocks = card.statvfsTotal / cluster;
    st->f_bfree = card.statvfsAvailable / cluster;
    st->f_bavail = card.statvfsAvailable / cluster;
    st->f_namemax = NAME_LIMIT;
    return 0;
}

// The console's shape: f_bsize is the unit of f_blocks and f_bavail.
int cardStatvfs(HostCard& card, const char* path, struct statvfs* st) {
    std::string hostPath;
    if (!_hostPathFor(card, path, true, &hostPath)) return -1;
    if (card.statvfsSet) return _statvfsOverride(card, st);
    if (statvfs(hostPath.c_str(), st) != 0) return -1;
    st->f_bsize = st->f_frsize;
    return 0;
}

int cardChdir(HostCard& card, const char* path) {
    std::string hostPath;
    if (!_hostPathFor(card, path, true, &hostPath)) return -1;
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return _fail(ENOTDIR);
    card.cwd = cardPathOf(card, path);
    return 0;
}

// ---------------------------------------------------------------------------
// Listings

// A FAT directory gives its entries in the order they were made; a host
// filesystem gives them in an order of its own (hashed on ext4), different
// from machine to machine. Byte order of the names stands in for it, so a
// card lists the same everywhere; "." and ".." stay first.
static void _readNames(hostDIR* dir) {
    int saved = errno;
    dir->names.clear();
    while (struct dirent* entry = readdir(dir->listing)) {
        dir->names.push_back({entry->d_name, entry->d_type});
    }
    using Name = hostDIR::Name;
    auto special = [](const Name& n) { return n.name == "." || n.name == ".."; };
    auto firstOther = std::stable_partition(dir->names.begin(), dir->names.end(), special);
    std::sort(firstOther, dir->names.end(),
              [](const Name& a, const Name& b) { return a.name < b.name; });
    dir->nextName = 0;
    errno = saved;
}

bool cardOpendir(HostCard& card, const char* path, hostDIR* dir) {
    std::string hostPath;
    if (!_hostPathFor(card, path, true, &hostPath)) return false;
    dir->listing = opendir(hostPath.c_str());
    if (!dir->listing) return false;
    dir->card = &card;
    dir->cardPath = cardPathOf(card, path);
    _readNames(dir);
    return true;
}

void cardRewinddir(hostDIR* dir) {
    rewinddir(dir->listing);
    _readNames(dir);
}

// The console knows files and directories only. A link counts as what it
// leads to when that is inside the card, and as a file otherwise, so a
// listing never leads a walk out of the card.
static unsigned char _entryType(hostDIR* dir, const hostDIR::Name& entry) {
    if (entry.type == DT_DIR) return DT_DIR;
    if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return DT_REG;
    std::string path = dir->cardPath + "/" + entry.name;
    std::string hostPath;
    int saved = errno;
    struct stat st;
    bool isDir = _hostPathFor(*dir->card, path.c_str(), true, &hostPath) &&
                 ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    errno = saved;
    return isDir ? DT_DIR : DT_REG;
}

struct dirent* cardReaddir(hostDIR* dir) {
    if (dir->nextName >= dir->names.size()) return nullptr;
    const hostDIR::Name& name = dir->names[dir->nextName++];
    dir->entry.d_ino = dir->nextName;
    dir->entry.d_off = (off_t)dir->nextName;
    dir->entry.d_reclen = sizeof(dir->entry);
    snprintf(dir->entry.d_name, sizeof(dir->entry.d_name), "%s", name.name.c_str());
    dir->entry.d_type = _entryType(dir, name);
    return &dir->entry;
}
