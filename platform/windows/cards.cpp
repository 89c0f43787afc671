// A MINIMAL stand-in for the Windows card layer, so that the Windows build
// links and runs: "sd:" and "fat:" over host folders by plain joined paths.
// It refuses ".." past the root and names Win32 would reinterpret, but walks
// no handles; the Windows card layer proper replaces this file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "devices_internal.h"
#include "wide.h"

static int _fail(int error) {
    errno = error;
    return -1;
}

static FILE* _noFile(int error) {
    errno = error;
    return nullptr;
}

// Lexical: "." stays, ".." stops at the root, doubled separators count once;
// '\' separates as '/' does, as Windows takes it.
std::string cardPathOf(const HostCard& card, const char* path) {
    std::vector<std::string> parts;
    const bool absolute = path[0] == '/' || path[0] == '\\';
    std::string text = absolute ? std::string(path) : card.cwd + "/" + path;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("/\\", at);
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

// A name Win32 would take for something else: a stream or drive (':'), a
// device (CON, NUL, COM1.txt...), trailing dots or spaces it drops,
// wildcards.
static bool _reinterpreted(const std::string& name) {
    if (name.find_first_of(":*?\"<>|") != std::string::npos) return true;
    if (name.back() == '.' || name.back() == ' ') return true;
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = (char)toupper((unsigned char)c);
    static const char* devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices)
        if (stem == d) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

static bool _plain(const std::string& cardPath) {
    size_t at = 1;
    while (at < cardPath.size()) {
        size_t end = cardPath.find('/', at);
        if (end == std::string::npos) end = cardPath.size();
        if (_reinterpreted(cardPath.substr(at, end - at))) return false;
        at = end + 1;
    }
    return true;
}

static std::string _hostOf(const HostCard& card, const std::string& cardPath) {
    if (cardPath == "/") return card.directory;
    const char last = card.directory.empty() ? 0 : card.directory.back();
    return (last == '\\' || last == '/' ? card.directory.substr(0, card.directory.size() - 1)
                                        : card.directory) +
           cardPath;
}

// The host path of a card path, or empty (errno set) when refused.
static std::string _host(const HostCard& card, const std::string& cardPath) {
    if (!_plain(cardPath)) {
        errno = EINVAL;
        return std::string();
    }
    return _hostOf(card, cardPath);
}

static std::string _parentOf(const std::string& cardPath) {
    size_t slash = cardPath.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : cardPath.substr(0, slash);
}

static HostSyncHook syncHook;

void hostSetSyncHook(HostSyncHook hook) {
    syncHook = std::move(hook);
}

void hostSetPathWalk(bool) {}

void cardsReset() {
    syncHook = nullptr;
}

std::string cardHostPath(const HostCard& card, const char* path) {
    int saved = errno;
    std::string host = _host(card, cardPathOf(card, path));
    errno = saved;
    return host;
}

static int _errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        default:
            return EIO;
    }
}

// A written file goes through a stream of ours, under the card's write limit,
// and reaches the medium before its close returns.
struct CardFile {
    FILE* inner;
    HostCard* card;
    std::string cardPath;
};

static ssize_t _cardRead(void* cookie, char* buffer, size_t size) {
    CardFile* file = static_cast<CardFile*>(cookie);
    size_t n = fread(buffer, 1, size, file->inner);
    return n == 0 && ferror(file->inner) ? -1 : (ssize_t)n;
}

static ssize_t _cardWrite(void* cookie, const char* buffer, size_t size) {
    CardFile* file = static_cast<CardFile*>(cookie);
    HostCard& card = *file->card;
    size_t allowed = card.writeLimit < 0 ? size : std::min<size_t>(size, (size_t)card.writeLimit);
    if (allowed == 0) {
        errno = ENOSPC;
        return 0;
    }
    size_t n = fwrite(buffer, 1, allowed, file->inner);
    if (card.writeLimit >= 0) card.writeLimit -= (long long)n;
    return (ssize_t)n;
}

static int _cardSeek(void* cookie, off64_t* offset, int whence) {
    CardFile* file = static_cast<CardFile*>(cookie);
    if (_fseeki64(file->inner, *offset, whence) != 0) return -1;
    *offset = _ftelli64(file->inner);
    return 0;
}

static int _cardClose(void* cookie) {
    CardFile* file = static_cast<CardFile*>(cookie);
    int result = fflush(file->inner);
    if (result == 0) {
        HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file->inner));
        if (handle != INVALID_HANDLE_VALUE && !FlushFileBuffers(handle)) result = -1;
    }
    int error = errno;
    if (fclose(file->inner) != 0 && result == 0) result = -1, error = errno;
    if (result == 0 && syncHook) syncHook(file->card->name, file->cardPath);
    delete file;
    errno = error;
    return result;
}

FILE* cardFopen(HostCard& card, const char* path, const char* mode, int flags) {
    bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (writes && card.readOnly) return _noFile(EROFS);
    std::string cardPath = cardPathOf(card, path);
    std::string host = _host(card, cardPath);
    if (host.empty()) return nullptr;
    struct stat st;
    if (stat(host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return _noFile(EISDIR);
        if (!S_ISREG(st.st_mode)) return _noFile(CARD_NOT_A_FILE);
    }
    std::string binary = mode;
    if (binary.find('b') == std::string::npos) binary += 'b';
    FILE* inner = _wfopen(hostWide(host).c_str(), hostWide(binary).c_str());
    if (!inner) return nullptr;
    FILE* stream = inner;
    if (writes) {
        CardFile* file = new CardFile{inner, &card, cardPath};
        cookie_io_functions_t io = {_cardRead, _cardWrite, _cardSeek, _cardClose};
        stream = fopencookie(file, mode, io);
        if (!stream) {
            fclose(inner);
            delete file;
            return nullptr;
        }
        setvbuf(stream, nullptr, _IOFBF, 64 * 1024);
    }
    return stream;
}

int cardStat(HostCard& card, const char* path, struct stat* st) {
    std::string host = _host(card, cardPathOf(card, path));
    if (host.empty()) return -1;
    // The root of a drive is stat'ed with its separator.
    if (host.size() == 2 && host[1] == ':') host += '\\';
    return stat(host.c_str(), st);
}

int cardAccess(HostCard& card, const char* path, int mode) {
    struct stat st;
    if (cardStat(card, path, &st) != 0) return -1;
    if ((mode & W_OK) && card.readOnly) return _fail(EROFS);
    return 0;
}

int cardMkdir(HostCard& card, const char* path, mode_t) {
    if (card.readOnly) return _fail(EROFS);
    std::string cardPath = cardPathOf(card, path);
    if (cardPath == "/") return _fail(EEXIST);
    std::string host = _host(card, cardPath);
    if (host.empty()) return -1;
    if (!CreateDirectoryW(hostWide(host).c_str(), nullptr)) return _fail(_errnoOf(GetLastError()));
    if (syncHook) syncHook(card.name, _parentOf(cardPath));
    return 0;
}

int cardRemove(HostCard& card, const char* path, CardRemoval removal) {
    if (card.readOnly) return _fail(EROFS);
    std::string cardPath = cardPathOf(card, path);
    if (cardPath == "/") return _fail(EBUSY);
    std::string host = _host(card, cardPath);
    if (host.empty()) return -1;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return -1;
    const bool directory = S_ISDIR(st.st_mode);
    if (removal == CARD_REMOVE_FILE && directory) return _fail(EISDIR);
    if (removal == CARD_REMOVE_DIRECTORY && !directory) return _fail(ENOTDIR);
    const std::wstring wide = hostWide(host);
    if (!(directory ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())))
        return _fail(_errnoOf(GetLastError()));
    if (syncHook) syncHook(card.name, _parentOf(cardPath));
    return 0;
}

int cardRename(HostCard& card, const char* from, const char* to) {
    if (card.readOnly) return _fail(EROFS);
    std::string fromPath = cardPathOf(card, from), toPath = cardPathOf(card, to);
    if (fromPath == "/" || toPath == "/") return _fail(EBUSY);
    std::string source = _host(card, fromPath), target = _host(card, toPath);
    if (source.empty() || target.empty()) return -1;
    if (!MoveFileExW(hostWide(source).c_str(), hostWide(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return _fail(_errnoOf(GetLastError()));
    if (syncHook) {
        syncHook(card.name, _parentOf(fromPath));
        if (_parentOf(fromPath) != _parentOf(toPath)) syncHook(card.name, _parentOf(toPath));
    }
    return 0;
}

// A cluster size that gives both figures exactly, as a FAT volume would.
static unsigned long long _clusterFor(unsigned long long total, unsigned long long available) {
    unsigned long long cluster = 32768;
    while (cluster > 1 && (total % cluster != 0 || available % cluster != 0)) cluster /= 2;
    return cluster;
}

int cardStatvfs(HostCard& card, const char* path, struct statvfs* st) {
    struct stat status;
    if (cardStat(card, path, &status) != 0) return -1;
    if (card.statvfsSet) {
        if (card.statvfsFail) return _fail(EIO);
        unsigned long long cluster = _clusterFor(card.statvfsTotal, card.statvfsAvailable);
        memset(st, 0, sizeof(*st));
        st->f_bsize = st->f_frsize = cluster;
        st->f_blocks = card.statvfsTotal / cluster;
        st->f_bfree = st->f_bavail = card.statvfsAvailable / cluster;
        st->f_namemax = 255;
        return 0;
    }
    if (statvfs(_host(card, cardPathOf(card, path)).c_str(), st) != 0) return -1;
    st->f_bsize = st->f_frsize;
    return 0;
}

int cardChdir(HostCard& card, const char* path) {
    std::string cardPath = cardPathOf(card, path);
    struct stat st;
    if (cardStat(card, cardPath.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return _fail(ENOTDIR);
    card.cwd = cardPath;
    return 0;
}

// Listings: read whole, in byte order of the names with "." and ".." first,
// as the Linux card gives them.
namespace {
struct Listing {
    std::vector<dirent> entries;
    size_t next = 0;
};
std::unordered_map<const hostDIR*, Listing> listings;
}  // namespace

bool cardOpendir(HostCard& card, const char* path, hostDIR* dir) {
    std::string cardPath = cardPathOf(card, path);
    std::string host = _host(card, cardPath);
    if (host.empty()) return false;
    if (host.size() == 2 && host[1] == ':') host += '\\';
    DIR* listing = opendir(host.c_str());
    if (!listing) return false;
    Listing kept;
    while (struct dirent* entry = readdir(listing)) kept.entries.push_back(*entry);
    closedir(listing);
    auto rank = [](const char* name) {
        return strcmp(name, ".") == 0 ? 0 : strcmp(name, "..") == 0 ? 1 : 2;
    };
    std::sort(kept.entries.begin(), kept.entries.end(), [&](const dirent& a, const dirent& b) {
        if (rank(a.d_name) != rank(b.d_name)) return rank(a.d_name) < rank(b.d_name);
        return strcmp(a.d_name, b.d_name) < 0;
    });
    dir->card = &card;
    dir->cardPath = cardPath;
    listings[dir] = std::move(kept);
    return true;
}

struct dirent* cardReaddir(hostDIR* dir) {
    Listing& listing = listings[dir];
    if (listing.next >= listing.entries.size()) return nullptr;
    dir->entry = listing.entries[listing.next++];
    return &dir->entry;
}

void cardRewinddir(hostDIR* dir) {
    listings[dir].next = 0;
}

long cardTelldir(hostDIR* dir) {
    return (long)listings[dir].next;
}

void cardSeekdir(hostDIR* dir, long place) {
    listings[dir].next = (size_t)place;
}

void cardClosedir(hostDIR* dir) {
    listings.erase(dir);
}
