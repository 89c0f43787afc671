// "sd:" and "fat:" over host directories, confined to the card directory.
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices_internal.h"

static int _fail(int error) {
    errno = error;
    return -1;
}

static FILE* _noFile(int error) {
    errno = error;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Paths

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

// The common case, cheaply: the card's directory exists and no part of
// `probe` below it is a link, so the path resolves inside the card. Parts are
// checked from the top; one that does not exist ends the walk, as nothing
// below it exists either. False leaves it to the full check (a link or an
// error), which also gives the errno.
static bool _plainlyInside(const HostCard& card, const std::string& probe) {
    struct stat st;
    if (::stat(card.directory.c_str(), &st) != 0) return false;
    size_t end = 0;
    while (probe.size() > 1 && end != std::string::npos) {
        end = probe.find('/', end + 1);
        if (lstat(_hostOf(card, probe.substr(0, end)).c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR;
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

// The error that a call which met a link gives (below): 0 when the host path
// of `cardPath` stays in the card, links followed, else an errno. The deepest ancestor that exists
// decides: what is below it does not exist yet and cannot lead anywhere. A dangling link counts as
// existing and fails, so that creating through it cannot land outside. With `followLast` false only
// the parent is checked (the call acts on the entry itself, as unlink, mkdir and rename do).
static int _confine(const HostCard& card, const std::string& cardPath, bool followLast) {
    std::string probe = followLast ? cardPath : _parentOf(cardPath);
    if (_plainlyInside(card, probe)) return 0;
    std::string root;
    if (!_realPath(card.directory, &root)) return errno;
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

// ---------------------------------------------------------------------------
// Resolution beneath the card's directory. Every call opens the card's
// directory, finds the parent of its path beneath it without following a
// link (openat2, or where that is missing a walk of one name at a time),
// then acts on the last name from that descriptor without following it
// either. What another process does to the names meanwhile cannot lead the
// call out of the card: a link met on the way fails the call, and the
// checks above only choose the error it gives, so that a link that leads
// out is refused as EACCES, a dangling one as ENOENT.

static bool walkOnly = false;   // tests: the walk in place of openat2
static bool noOpenat2 = false;  // the host said ENOSYS once

void hostSetPathWalk(bool walk) {
    walkOnly = walk;
}

namespace {

// A descriptor closed with its scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(-1); }
    void reset(int value) {
        if (fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
        fd = value;
    }
    int release() {
        int value = fd;
        fd = -1;
        return value;
    }
};

// The parent of a card path and its last name ("." for the root).
struct Entry {
    Fd parent;
    std::string name;
};

}  // namespace

static int _openat2(int dir, const char* path, int flags) {
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof(how)));
}

// One name at a time, each opened without following it and looked at.
static int _walk(int dir, const std::string& path, int flags) {
    Fd at(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (at.fd < 0) return -1;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        const bool last = end == path.size();
        Fd next(openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return -1;
        struct stat st;
        if (fstat(next.fd, &st) != 0) return -1;
        if (S_ISLNK(st.st_mode)) return _fail(ELOOP);
        if (!S_ISDIR(st.st_mode)) return _fail(ENOTDIR);
        if (last && (flags & O_PATH) == 0) {
            // Reopened as what the caller asked for, from the descriptor.
            next.reset(openat(at.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
            if (next.fd < 0) return -1;
        }
        at.reset(next.release());
        start = end + 1;
    }
    if (path.empty() && (flags & O_PATH) == 0) return openat(dir, ".", flags | O_CLOEXEC);
    return at.release();
}

// A directory beneath the card's directory, by its path below it ("" for
// the card's directory itself).
static int _openDirectory(int root, const std::string& below, int flags) {
    flags |= O_DIRECTORY;
    if (!walkOnly && !noOpenat2) {
        int fd = _openat2(root, below.empty() ? "." : below.c_str(), flags);
        if (fd >= 0 || errno != ENOSYS) return fd;
        noOpenat2 = true;
    }
    return _walk(root, below, flags);
}

// The error of a call that met a link: as the host's own resolution would
// have given it, so that what leads out stays EACCES.
static int _linkError(const HostCard& card, const std::string& cardPath, bool followLast) {
    int error = _confine(card, cardPath, followLast);
    return error != 0 ? error : EACCES;
}

// The entry of a card path: its parent opened beneath the card's directory
// (for reading, so that it can be synced, when `changes`). False with errno.
static bool _entryOf(const HostCard& card, const std::string& cardPath, bool changes,
                     Entry* entry) {
    Fd root(open(card.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return false;
    const int flags = changes ? O_RDONLY : O_PATH;
    if (cardPath == "/") {
        entry->parent.reset(_openDirectory(root.fd, "", flags));
        entry->name = ".";
    } else {
        const std::string parent = _parentOf(cardPath);
        entry->parent.reset(_openDirectory(root.fd, parent == "/" ? "" : parent.substr(1), flags));
        entry->name = cardPath.substr(parent.size() == 1 ? 1 : parent.size() + 1);
    }
    if (entry->parent.fd >= 0) return true;
    if (errno == ELOOP || errno == EXDEV) errno = _linkError(card, cardPath, false);
    return false;
}

static bool _isLink(const Entry& entry) {
    struct stat st;
    return fstatat(entry.parent.fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

// The entry itself, opened with `flags` and never followed. -1 with errno.
static int _openEntry(const HostCard& card, const std::string& cardPath, const Entry& entry,
                      int flags, mode_t mode) {
    int fd = openat(entry.parent.fd, entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat st;
    bool link = fd < 0 ? (errno == ELOOP || errno == ENOTDIR) && _isLink(entry)
                       : (flags & O_PATH) && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
    if (!link) return fd;
    if (fd >= 0) close(fd);
    return _fail(_linkError(card, cardPath, true));
}

bool cardHandleCopy(CardHandle handle, CardHandle* copy) {
    *copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return *copy >= 0;
}

int cardHandleSync(CardHandle handle) {
    return fsync(handle) == 0 ? 0 : errno;
}

int cardHandleClose(CardHandle handle) {
    return close(handle) == 0 ? 0 : errno;
}

std::string cardHostPath(const HostCard& card, const char* path) {
    std::string cardPath = cardPathOf(card, path);
    int saved = errno;
    bool plain = _plainlyInside(card, cardPath);
    errno = saved;
    return plain ? _hostOf(card, cardPath) : std::string();
}

// ---------------------------------------------------------------------------
// Files. A file opened for writing goes through a cookie stream with a buffer
// of its own: the C library's default, one 4 KiB block, turns the system's
// 128-byte copy pieces into a host write per block, and those cost several
// times what large writes do. Under a write limit its writes count against
// the limit, so fwrite, fflush and fclose see ENOSPC. A file opened only for
// reading stays a plain stream: a cookie stream set unbuffered, as the
// embedded filesystem sets its image, reads one byte per call. A written
// file reaches the medium before its close returns, with the directories
// changed before it (while syncs are held, at their end).

static constexpr size_t STREAM_BUFFER = 64 * 1024;

struct CardFile {
    int fd;
    HostCard* card;
    std::string cardPath;
    char buffer[STREAM_BUFFER];
};

static size_t _writable(const HostCard& card, size_t wanted) {
    if (card.writeLimit < 0) return wanted;
    unsigned long long left = static_cast<unsigned long long>(card.writeLimit);
    return left < wanted ? static_cast<size_t>(left) : wanted;
}

static ssize_t _cardWrite(void* cookie, const char* buffer, size_t size) {
    CardFile* file = static_cast<CardFile*>(cookie);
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

static ssize_t _cardRead(void* cookie, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = read(static_cast<CardFile*>(cookie)->fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

static int _cardSeek(void* cookie, off64_t* offset, int whence) {
    off64_t at = lseek64(static_cast<CardFile*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

// The C library has written out the buffer before it closes the cookie.
static int _cardClose(void* cookie) {
    CardFile* file = static_cast<CardFile*>(cookie);
    int result = cardFileClosed(*file->card, file->fd, file->cardPath);
    delete file;
    return result;
}

static FILE* _writingStream(HostCard& card, int fd, const char* mode, const std::string& path) {
    CardFile* file = new CardFile{fd, &card, path, {}};
    cookie_io_functions_t io = {_cardRead, _cardWrite, _cardSeek, _cardClose};
    FILE* stream = fopencookie(file, mode, io);
    if (!stream) {
        int error = errno;
        close(file->fd);
        delete file;
        errno = error;
        return nullptr;
    }
    setvbuf(stream, file->buffer, _IOFBF, sizeof(file->buffer));
    return stream;
}

// Only a regular file is opened: the open does not wait (for a FIFO's other
// end, say), and anything else is refused as not a file. A FAT driver opens
// no directory as a file; the host would.
FILE* cardFopen(HostCard& card, const char* path, const char* mode, int flags) {
    bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (writes && card.readOnly) return _noFile(EROFS);
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, writes, &entry)) return nullptr;
    // What is plainly no file is not even opened; the checks after the open
    // hold if it changes meanwhile.
    struct stat st;
    const bool there = fstatat(entry.parent.fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return _noFile(CARD_NOT_A_FILE);
    const dev_t device = there ? st.st_dev : 0;
    const ino_t inode = there ? st.st_ino : 0;
    // Truncated only once the file is known to be the card's alone: a file
    // with another name (a hard link planted on the card) is never written.
    int fd = _openEntry(card, cardPath, entry, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return errno == ENXIO ? _noFile(CARD_NOT_A_FILE) : nullptr;
    int refusal = fstat(fd, &st) != 0         ? errno
                  : S_ISDIR(st.st_mode)       ? EISDIR
                  : !S_ISREG(st.st_mode)      ? CARD_NOT_A_FILE
                  : writes && st.st_nlink > 1 ? CARD_OTHER_NAME
                                              : 0;
    if (refusal == 0 && (flags & O_TRUNC) && ftruncate(fd, 0) != 0) refusal = errno;
    if (refusal == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
    // A name this call made goes to the medium with the file; a file opened
    // by a name it already had changes no directory.
    const bool made = !there || st.st_dev != device || st.st_ino != inode;
    if (refusal == 0 && (flags & O_CREAT) && made)
        cardMarkChanged(card, entry.parent.fd, _parentOf(cardPath));
    if (refusal != 0) {
        close(fd);
        return _noFile(refusal);
    }
    if (writes) return _writingStream(card, fd, mode, cardPath);
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

// ---------------------------------------------------------------------------
// Names and status. Nothing is followed: a link is an entry of its own, and
// a call that would go through it is refused.

int cardStat(HostCard& card, const char* path, struct stat* st) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    if (fstatat(entry.parent.fd, entry.name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st->st_mode)) return _fail(_linkError(card, cardPath, true));
    return 0;
}

int cardAccess(HostCard& card, const char* path, int mode) {
    struct stat st;
    if (cardStat(card, path, &st) != 0) return -1;
    if ((mode & W_OK) && card.readOnly) return _fail(EROFS);
    if (mode == F_OK) return 0;
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    return faccessat(entry.parent.fd, entry.name.c_str(), mode, 0);
}

int cardMkdir(HostCard& card, const char* path, mode_t mode) {
    if (card.readOnly) return _fail(EROFS);
    std::string cardPath = cardPathOf(card, path);
    if (cardPath == "/") return _fail(EEXIST);
    Entry entry;
    if (!_entryOf(card, cardPath, true, &entry)) return -1;
    if (mkdirat(entry.parent.fd, entry.name.c_str(), mode) != 0) return -1;
    cardMarkChanged(card, entry.parent.fd, _parentOf(cardPath));
    return 0;
}

// The card's own directory is never removed or moved, whatever path names it.
// A link goes as a link.
int cardRemove(HostCard& card, const char* path, CardRemoval removal) {
    if (card.readOnly) return _fail(EROFS);
    std::string cardPath = cardPathOf(card, path);
    if (cardPath == "/") return _fail(EBUSY);
    Entry entry;
    if (!_entryOf(card, cardPath, true, &entry)) return -1;
    const char* name = entry.name.c_str();
    int result =
        unlinkat(entry.parent.fd, name, removal == CARD_REMOVE_DIRECTORY ? AT_REMOVEDIR : 0);
    if (result != 0 && removal == CARD_REMOVE_ANY && errno == EISDIR)
        result = unlinkat(entry.parent.fd, name, AT_REMOVEDIR);
    if (result != 0) return -1;
    cardForgetRemoved(card, cardPath);
    return cardDirectoryChanged(card, entry.parent.fd, _parentOf(cardPath));
}

int cardRename(HostCard& card, const char* from, const char* to) {
    if (card.readOnly) return _fail(EROFS);
    std::string fromPath = cardPathOf(card, from), toPath = cardPathOf(card, to);
    if (fromPath == "/" || toPath == "/") return _fail(EBUSY);
    Entry source, target;
    if (!_entryOf(card, fromPath, true, &source)) return -1;
    if (!_entryOf(card, toPath, true, &target)) return -1;
    if (renameat(source.parent.fd, source.name.c_str(), target.parent.fd, target.name.c_str()) != 0)
        return -1;
    cardMarkChanged(card, source.parent.fd, _parentOf(fromPath));
    return cardDirectoryChanged(card, target.parent.fd, _parentOf(toPath));
}

// The console's shape: f_bsize is the unit of f_blocks and f_bavail.
int cardStatvfs(HostCard& card, const char* path, struct statvfs* st) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    Fd fd(_openEntry(card, cardPath, entry, O_PATH, 0));
    if (fd.fd < 0) return -1;
    if (card.statvfsSet) return cardStatvfsOverride(card, st);
    if (fstatvfs(fd.fd, st) != 0) return -1;
    st->f_bsize = st->f_frsize;
    return 0;
}

int cardChdir(HostCard& card, const char* path) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    Fd fd(_openEntry(card, cardPath, entry, O_PATH, 0));
    if (fd.fd < 0) return -1;
    struct stat st;
    if (fstat(fd.fd, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return _fail(ENOTDIR);
    card.cwd = cardPath;
    return 0;
}

// ---------------------------------------------------------------------------
// Listings: the directory read for the window (card_listing.cpp).

bool cardOpendir(HostCard& card, const char* path, hostDIR* dir) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return false;
    Fd fd(_openEntry(card, cardPath, entry, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0));
    if (fd.fd < 0) return false;
    dir->listing = fdopendir(fd.fd);
    if (!dir->listing) return false;
    fd.release();
    dir->card = &card;
    dir->cardPath = cardPathOf(card, path);
    return true;  // read on the first readdir or seekdir
}

void cardListNames(hostDIR* dir, CardNameSink sink, void* context) {
    rewinddir(dir->listing);
    while (struct dirent* entry = readdir(dir->listing))
        sink(context, entry->d_name, entry->d_type);
}

static long long _nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool cardListingStamp(hostDIR* dir, hostDIR::Stamp* stamp) {
    struct stat st;
    if (fstat(dirfd(dir->listing), &st) != 0) return false;
    *stamp = {st.st_dev, st.st_ino, _nanoseconds(st.st_mtim), _nanoseconds(st.st_ctim), st.st_size};
    return true;
}

// A host that gives no type is asked, without following the name.
unsigned char cardEntryType(hostDIR* dir, const char* name) {
    int saved = errno;
    struct stat st;
    if (fstatat(dirfd(dir->listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_mode = 0;
    errno = saved;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    if (S_ISFIFO(st.st_mode)) return DT_FIFO;
    if (S_ISCHR(st.st_mode)) return DT_CHR;
    if (S_ISBLK(st.st_mode)) return DT_BLK;
    if (S_ISSOCK(st.st_mode)) return DT_SOCK;
    return DT_UNKNOWN;
}

int cardCloseListing(hostDIR* dir) {
    return closedir(dir->listing);
}
