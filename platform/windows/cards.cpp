// "sd:" and "fat:" over Windows folders, confined to the card's folder.
//
// Every call opens the card's folder, then each name of its path in turn
// relative to the handle of the one before (NT's relative open), never
// following a reparse point. Win32 gives meaning to names a card may hold
// (streams after ':', devices such as CON, dropped trailing dots and spaces,
// 8.3 aliases), so a name Win32 would read otherwise is refused before it is
// opened. Wine shows a Unix link to a handle as what it leads to and no
// reparse point, so the final path of every handle opened is also checked
// against the card's own: a handle that is not where its names say is never
// read, written, truncated, renamed or deleted through.
//
// Case: a name is opened case-insensitively (OBJ_CASE_INSENSITIVE), as
// Windows opens it on NTFS and FAT, and the final path of the handle is
// compared with the names asked for ordinally ignoring case
// (CompareStringOrdinal, the same simple upper-casing the file systems
// use), so "/ROMS/A.NDS" finds "roms/a.nds" while "TITLE~1" finds no
// "Title long name" (the final path holds the long name).
#include <windows.h>
#include <winternl.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices_internal.h"
#include "streams.h"

enum { NAME_LIMIT = 255 };

static int _fail(int error) {
    errno = error;
    return -1;
}

static FILE* _noFile(int error) {
    errno = error;
    return nullptr;
}

// ---------------------------------------------------------------------------
// NT's relative open and what its answers mean as errno

#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                  FILE_INFORMATION_CLASS);
enum { FILE_RENAME_INFORMATION_CLASS = 10 };

// ntdll is in every process; taken by name so that the exe imports no more.
static NtCreateFileCall _ntCreateFile() {
    static NtCreateFileCall call = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    return call;
}

static NtSetInformationFileCall _ntSetInformationFile() {
    static NtSetInformationFileCall call =
        reinterpret_cast<NtSetInformationFileCall>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    return call;
}

static int _errnoOfWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_DELETE_PENDING:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return EBUSY;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

static int _errnoOfStatus(NTSTATUS status) {
    switch (static_cast<unsigned long>(status)) {
        case 0xC0000034UL:  // object name not found
        case 0xC000003AUL:  // object path not found
        case 0xC000000FUL:  // no such file
        case 0xC0000056UL:  // delete pending
            return ENOENT;
        case 0xC0000035UL:
            return EEXIST;
        case 0xC0000103UL:  // not a directory
            return ENOTDIR;
        case 0xC00000BAUL:  // file is a directory
            return EISDIR;
        case 0xC0000101UL:
            return ENOTEMPTY;
        case 0xC0000033UL:  // object name invalid
        case 0xC000003BUL:  // object path syntax bad
            return EINVAL;
        case 0xC0000106UL:
            return ENAMETOOLONG;
        case 0xC0000043UL:
            return EBUSY;
        case 0xC000007FUL:
            return ENOSPC;
        case 0xC00000A2UL:
            return EROFS;
        case 0xC0000022UL:  // access denied
        case 0xC0000121UL:  // cannot delete
            return EACCES;
        default:
            return EIO;
    }
}

// ---------------------------------------------------------------------------
// Names

static bool _wide(const std::string& text, std::wstring* out) {
    out->clear();
    if (text.empty()) return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out->data(), n);
    return true;
}

static std::string _narrow(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                            nullptr);
    return out;
}

static bool _sameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

static bool _isDeviceName(const std::wstring& name) {
    // What Win32 takes for a device: the name up to its first '.', trailing
    // spaces dropped, in any case, whatever extension follows.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : devices)
        if (_sameName(base, device)) return true;
    if (base.size() == 4) {
        std::wstring stem = base.substr(0, 3);
        wchar_t digit = base[3];
        bool numbered = (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 ||
                        digit == 0xB3;  // Windows counts COM¹ COM² COM³ too
        if (numbered && (_sameName(stem, L"COM") || _sameName(stem, L"LPT"))) return true;
    }
    return false;
}

// 0, or why Win32 would take the name for something else: its own meaning
// for ':' (streams, C:foo), the characters it refuses or expands, control
// characters, trailing dots and spaces (dropped), device names. One that
// is an 8.3 alias of another entry is caught after the open (final paths).
static int _refusal(const std::string& name, std::wstring* wide) {
    if (!_wide(name, wide)) return EILSEQ;
    if (wide->empty()) return ENOENT;
    if (wide->size() > NAME_LIMIT) return ENAMETOOLONG;
    for (wchar_t c : *wide) {
        if (c < 0x20 || c == 0x7F) return EINVAL;
        if (wcschr(L"<>:\"|?*\\/", c)) return EINVAL;
    }
    if (wide->back() == L'.' || wide->back() == L' ') return EINVAL;
    if (_isDeviceName(*wide)) return EINVAL;
    return 0;
}

static std::string _parentOf(const std::string& cardPath) {
    size_t slash = cardPath.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : cardPath.substr(0, slash);
}

static std::vector<std::string> _namesOf(const std::string& cardPath) {
    std::vector<std::string> names;
    size_t at = 1;
    while (at < cardPath.size()) {
        size_t end = cardPath.find('/', at);
        if (end == std::string::npos) end = cardPath.size();
        names.push_back(cardPath.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// ---------------------------------------------------------------------------
// Handles

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(INVALID_HANDLE_VALUE); }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void reset(HANDLE value) {
        if (valid()) CloseHandle(h);
        h = value;
    }
    HANDLE release() {
        HANDLE value = h;
        h = INVALID_HANDLE_VALUE;
        return value;
    }
};

// Where the card's folder is, in the two forms a handle tells: its final
// path, and its path on its volume (Wine gives no final path past 260
// characters, so that one stands in then).
struct Root {
    std::wstring final;
    std::wstring onVolume;
};

// The parent of a card path opened and checked, the last name checked, and
// where the entry must be below the card's folder ("\a\b").
struct Entry {
    Handle parent;
    std::wstring name;  // empty for the card's folder itself
    Root root;
    std::wstring below;
};

}  // namespace

static bool _finalPath(HANDLE h, std::wstring* out) {
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return false;
        if (n < buffer.size()) {
            buffer.resize(n);
            *out = buffer;
            return true;
        }
        buffer.resize(n + 1);
    }
}

static bool _onVolume(HANDLE h, std::wstring* out) {
    alignas(8) unsigned char buffer[sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t)];
    if (!GetFileInformationByHandleEx(h, FileNameInfo, buffer, sizeof(buffer))) return false;
    const FILE_NAME_INFO* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
    out->assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
    return true;
}

// `below` ("\\a\\b", or empty) under a folder's path.
static std::wstring _under(std::wstring folder, const std::wstring& below) {
    if (!folder.empty() && folder.back() == L'\\' && !below.empty()) folder.pop_back();
    return folder + below;
}

static const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

static HANDLE _openRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access,
                            ULONG disposition, ULONG options, NTSTATUS* status,
                            ULONG share = SHARE_ALL) {
    NtCreateFileCall create = _ntCreateFile();
    if (!create) {
        *status = static_cast<NTSTATUS>(0xC0000002L);  // not implemented
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE h = nullptr;
    *status = create(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     share, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    return *status >= 0 ? h : INVALID_HANDLE_VALUE;
}

static bool _isReparsePoint(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) return true;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether a handle is where its names say: a link under Wine, an 8.3 alias
// or a folder moved meanwhile give another final path.
static bool _at(HANDLE h, const Root& root, const std::wstring& below) {
    std::wstring path;
    if (!root.final.empty() && _finalPath(h, &path))
        return _sameName(path, _under(root.final, below));
    return !root.onVolume.empty() && _onVolume(h, &path) &&
           _sameName(path, _under(root.onVolume, below));
}

// ... and no reparse point either.
static bool _where(HANDLE h, const Root& root, const std::wstring& below) {
    return !_isReparsePoint(h) && _at(h, root, below);
}

// The card's folder as given (the user's own path may go through links) and
// its final path, which every handle beneath it is checked against.
static bool _openCard(const HostCard& card, ACCESS_MASK access, Handle* root, Root* place) {
    std::wstring path;
    if (card.directory.empty() || !_wide(card.directory, &path)) return _fail(ENOENT) == 0;
    root->reset(CreateFileW(path.c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root->valid()) return _fail(_errnoOfWin32(GetLastError())) == 0;
    if (!_finalPath(root->h, &place->final)) place->final.clear();
    if (!_onVolume(root->h, &place->onVolume)) place->onVolume.clear();
    if (place->final.empty() && place->onVolume.empty())
        return _fail(_errnoOfWin32(GetLastError())) == 0;
    return true;
}

static const ACCESS_MASK FOLDER_READ = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
// Enough to make, remove and rename names in it and flush it.
static const ACCESS_MASK FOLDER_CHANGE =
    FOLDER_READ | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES;

// The folder `names[0..count)` beneath the card, each name checked and
// opened from the one before.
static bool _openFolder(const HostCard& card, const std::vector<std::string>& names, size_t count,
                        ACCESS_MASK access, Handle* out, Root* root, std::wstring* below) {
    Handle at;
    below->clear();
    if (!_openCard(card, count == 0 ? access : FOLDER_READ, &at, root)) return false;
    for (size_t i = 0; i < count; i++) {
        std::wstring name;
        int refusal = _refusal(names[i], &name);
        if (refusal != 0) return _fail(refusal) == 0;
        NTSTATUS status;
        Handle next(_openRelative(at.h, name, i + 1 == count ? access : FOLDER_READ, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, &status));
        if (!next.valid()) return _fail(_errnoOfStatus(status)) == 0;
        *below += L'\\' + name;
        if (!_where(next.h, *root, *below)) return _fail(EACCES) == 0;
        at.reset(next.release());
    }
    out->reset(at.release());
    return true;
}

static bool _entryOf(const HostCard& card, const std::string& cardPath, bool changes,
                     Entry* entry) {
    std::vector<std::string> names = _namesOf(cardPath);
    const ACCESS_MASK access = changes ? FOLDER_CHANGE : FOLDER_READ;
    if (names.empty()) {
        // The card's folder: its parent is not the card's to open.
        if (!_openCard(card, access, &entry->parent, &entry->root)) return false;
        entry->name.clear();
        entry->below.clear();
        return true;
    }
    int refusal = _refusal(names.back(), &entry->name);
    if (refusal != 0) return _fail(refusal) == 0;
    if (!_openFolder(card, names, names.size() - 1, access, &entry->parent, &entry->root,
                     &entry->below))
        return false;
    entry->below += L'\\' + entry->name;
    return true;
}

// The entry itself, checked to be where its names say. INVALID with errno.
static HANDLE _openEntry(const Entry& entry, ACCESS_MASK access, ULONG disposition, ULONG options,
                         NTSTATUS* status, ULONG share = SHARE_ALL) {
    Handle h;
    if (entry.name.empty()) {
        h.reset(ReOpenFile(entry.parent.h, access | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_FLAG_BACKUP_SEMANTICS));
        *status = h.valid() ? 0 : static_cast<NTSTATUS>(0xC0000022L);
    } else {
        h.reset(
            _openRelative(entry.parent.h, entry.name, access, disposition, options, status, share));
    }
    if (!h.valid()) {
        errno = _errnoOfStatus(*status);
        return INVALID_HANDLE_VALUE;
    }
    if (!_where(h.h, entry.root, entry.below)) {
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    return h.release();
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Handles kept for a flush later (card_syncs.cpp).

// Every walk here is one name at a time.
void hostSetPathWalk(bool) {}

bool cardHandleCopy(CardHandle handle, CardHandle* copy) {
    return DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS);
}

int cardHandleSync(CardHandle handle) {
    return FlushFileBuffers(handle) ? 0 : _errnoOfWin32(GetLastError());
}

int cardHandleClose(CardHandle handle) {
    return CloseHandle(handle) ? 0 : EIO;
}

std::string cardHostPath(const HostCard& card, const char* path) {
    std::string cardPath = cardPathOf(card, path);
    int saved = errno;
    Entry entry;
    bool found = _entryOf(card, cardPath, false, &entry);
    if (found && !entry.name.empty()) {
        NTSTATUS status;
        Handle h(_openEntry(entry, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status));
        // What does not exist yet may still be made there.
        found = h.valid() || errno == ENOENT;
    }
    errno = saved;
    if (!found) return {};
    std::string host = card.directory;
    if (cardPath == "/") return host;
    if (!host.empty() && (host.back() == '\\' || host.back() == '/')) host.pop_back();
    for (char c : cardPath) host += c == '/' ? '\\' : c;
    return host;
}

// ---------------------------------------------------------------------------
// Files. A file opened for writing goes through a cookie stream with a buffer
// of its own (Windows has no cookie streams: the build's own give them,
// platform/windows/streams.cpp, and route the stream calls of every object
// to them): under a write limit its writes count against the limit, so
// fwrite, fflush and fclose see ENOSPC, and a written file is flushed to the
// medium before its close returns, with the folders changed before it. A
// file opened only for reading stays a C runtime stream over its handle.

static constexpr size_t STREAM_BUFFER = 64 * 1024;

namespace {
struct CardFile {
    HANDLE h;
    HostCard* card;
    std::string cardPath;
    char buffer[STREAM_BUFFER];
};
}  // namespace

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
        DWORD piece = static_cast<DWORD>(std::min<size_t>(allowed - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file->h, buffer + done, piece, &n, nullptr)) {
            errno = _errnoOfWin32(GetLastError());
            break;
        }
        if (n == 0) break;
        done += n;
    }
    if (file->card->writeLimit >= 0) file->card->writeLimit -= static_cast<long long>(done);
    if (done < size && done == allowed) errno = ENOSPC;
    // A cookie write gives what it wrote; a short count is the error.
    return static_cast<ssize_t>(done);
}

static ssize_t _cardRead(void* cookie, char* buffer, size_t size) {
    DWORD n = 0;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(static_cast<CardFile*>(cookie)->h, buffer, piece, &n, nullptr)) {
        errno = _errnoOfWin32(GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(n);
}

static int _cardSeek(void* cookie, off64_t* offset, int whence) {
    LARGE_INTEGER to, at;
    to.QuadPart = *offset;
    DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(static_cast<CardFile*>(cookie)->h, to, &at, method))
        return _fail(_errnoOfWin32(GetLastError()));
    *offset = at.QuadPart;
    return 0;
}

// The stream has passed on its buffer before it closes the cookie.
static int _cardClose(void* cookie) {
    CardFile* file = static_cast<CardFile*>(cookie);
    int result = cardFileClosed(*file->card, file->h, file->cardPath);
    delete file;
    return result;
}

static FILE* _writingStream(HostCard& card, HANDLE h, const char* mode, const std::string& path) {
    CardFile* file = new CardFile{h, &card, path, {}};
    cookie_io_functions_t io = {_cardRead, _cardWrite, _cardSeek, _cardClose};
    FILE* stream = fopencookie(file, mode, io);
    if (!stream) {
        int error = errno;
        CloseHandle(file->h);
        delete file;
        errno = error;
        return nullptr;
    }
    setvbuf(stream, file->buffer, _IOFBF, sizeof(file->buffer));
    return stream;
}

static FILE* _readingStream(HANDLE h, const char* mode) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return _noFile(EMFILE);
    }
    std::string crtMode = mode;
    if (crtMode.find('b') == std::string::npos) crtMode += 'b';
    FILE* stream = _fdopen(fd, crtMode.c_str());
    if (!stream) {
        int error = errno;
        _close(fd);
        errno = error;
    }
    return stream;
}

// Made only where no name stands: a name that exists but does not open (a
// dangling Unix link under Wine, which a create would follow) is refused.
static HANDLE _openOrMake(const Entry& entry, ACCESS_MASK access, int flags, bool* made,
                          NTSTATUS* status, ULONG share) {
    const ULONG options = FILE_NON_DIRECTORY_FILE;
    *made = false;
    if (!(flags & O_EXCL)) {
        HANDLE h = _openEntry(entry, access, FILE_OPEN, options, status, share);
        if (h != INVALID_HANDLE_VALUE || !(flags & O_CREAT) || errno != ENOENT) return h;
    }
    HANDLE h = _openEntry(entry, access, FILE_CREATE, options, status, share);
    if (h != INVALID_HANDLE_VALUE) {
        *made = true;
        return h;
    }
    if (errno == EEXIST && !(flags & O_EXCL)) {
        h = _openEntry(entry, access, FILE_OPEN, options, status, share);
        if (h == INVALID_HANDLE_VALUE && errno == ENOENT) errno = EACCES;
    }
    return h;
}

FILE* cardFopen(HostCard& card, const char* path, const char* mode, int flags) {
    bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (writes && card.readOnly) return _noFile(EROFS);
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, writes, &entry)) return nullptr;
    if (entry.name.empty()) return _noFile(EISDIR);
    ACCESS_MASK access = FILE_READ_ATTRIBUTES | READ_CONTROL;
    if ((flags & O_ACCMODE) != O_WRONLY) access |= FILE_READ_DATA;
    if ((flags & O_ACCMODE) != O_RDONLY) access |= FILE_WRITE_DATA | FILE_APPEND_DATA;
    if (flags & O_TRUNC) access |= FILE_WRITE_DATA;
    bool made = false;
    NTSTATUS status;
    // A file open for reading keeps its name, as a Windows program's would:
    // a name removed while a handle holds it stays until the close, and the
    // folder holding it could not go meanwhile.
    const ULONG share = writes ? SHARE_ALL : FILE_SHARE_READ | FILE_SHARE_WRITE;
    Handle h(_openOrMake(entry, access, flags, &made, &status, share));
    if (!h.valid()) return nullptr;
    // Truncated only once the file is known to be the card's alone.
    BY_HANDLE_FILE_INFORMATION info;
    int refusal = 0;
    if (GetFileType(h.h) != FILE_TYPE_DISK) {
        refusal = CARD_NOT_A_FILE;
    } else if (!GetFileInformationByHandle(h.h, &info)) {
        refusal = _errnoOfWin32(GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = EISDIR;
    } else if (writes && info.nNumberOfLinks > 1) {
        refusal = CARD_OTHER_NAME;
    }
    if (refusal == 0 && (flags & O_TRUNC)) {
        FILE_END_OF_FILE_INFO end = {};
        if (!SetFileInformationByHandle(h.h, FileEndOfFileInfo, &end, sizeof(end)))
            refusal = _errnoOfWin32(GetLastError());
    }
    if (refusal == 0 && made) cardMarkChanged(card, entry.parent.h, _parentOf(cardPath));
    if (refusal != 0) return _noFile(refusal);
    if (writes) return _writingStream(card, h.release(), mode, cardPath);
    return _readingStream(h.release(), mode);
}

// ---------------------------------------------------------------------------
// Names and status. Nothing is followed: a reparse point is an entry of its
// own, and a handle that is not where its names say is refused.

static long long _unixTime(const FILETIME& t) {
    unsigned long long ticks =
        (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
}

template <typename Field, typename Value>
static void _put(Field& field, Value value) {
    field = static_cast<Field>(value);
}

static int _statOf(HANDLE h, struct stat* st) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return _fail(_errnoOfWin32(GetLastError()));
    memset(st, 0, sizeof(*st));
    const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    _put(st->st_mode, folder ? (S_IFDIR | 0755) : (S_IFREG | (readOnly ? 0444 : 0644)));
    _put(st->st_size,
         folder ? 0
                : (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    _put(st->st_nlink, info.nNumberOfLinks);
    _put(st->st_dev, info.dwVolumeSerialNumber);
    _put(st->st_ino,
         (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    _put(st->st_mtime, _unixTime(info.ftLastWriteTime));
    _put(st->st_atime, _unixTime(info.ftLastAccessTime));
    _put(st->st_ctime, _unixTime(info.ftCreationTime));
    return 0;
}

int cardStat(HostCard& card, const char* path, struct stat* st) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    NTSTATUS status;
    Handle h(_openEntry(entry, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status));
    if (!h.valid()) return -1;
    return _statOf(h.h, st);
}

int cardAccess(HostCard& card, const char* path, int mode) {
    struct stat st;
    if (cardStat(card, path, &st) != 0) return -1;
    if ((mode & W_OK) && card.readOnly) return _fail(EROFS);
    if ((mode & W_OK) && !S_ISDIR(st.st_mode) && !(st.st_mode & 0200)) return _fail(EACCES);
    return 0;
}

int cardMkdir(HostCard& card, const char* path, mode_t) {
    if (card.readOnly) return _fail(EROFS);
    std::string cardPath = cardPathOf(card, path);
    if (cardPath == "/") return _fail(EEXIST);
    Entry entry;
    if (!_entryOf(card, cardPath, true, &entry)) return -1;
    NTSTATUS status;
    // A create makes a new name or fails: it follows nothing.
    Handle h(_openRelative(entry.parent.h, entry.name, FOLDER_READ, FILE_CREATE,
                           FILE_DIRECTORY_FILE, &status));
    if (!h.valid()) return _fail(_errnoOfStatus(status));
    cardMarkChanged(card, entry.parent.h, _parentOf(cardPath));
    return 0;
}

// The card's own folder is never removed or moved, whatever path names it.
// A reparse point goes as itself; Wine gives no handle on a Unix link, only
// on what it leads to, so there a link is refused rather than followed.
int cardRemove(HostCard& card, const char* path, CardRemoval removal) {
    if (card.readOnly) return _fail(EROFS);
    std::string cardPath = cardPathOf(card, path);
    if (cardPath == "/") return _fail(EBUSY);
    Entry entry;
    if (!_entryOf(card, cardPath, true, &entry)) return -1;
    ULONG options = removal == CARD_REMOVE_DIRECTORY ? FILE_DIRECTORY_FILE
                    : removal == CARD_REMOVE_FILE    ? FILE_NON_DIRECTORY_FILE
                                                     : 0;
    NTSTATUS status;
    Handle h(_openRelative(entry.parent.h, entry.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                           options, &status));
    if (!h.valid()) return _fail(_errnoOfStatus(status));
    if (!_at(h.h, entry.root, entry.below)) return _fail(EACCES);
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (!SetFileInformationByHandle(h.h, FileDispositionInfo, &gone, sizeof(gone)))
        return _fail(_errnoOfWin32(GetLastError()));
    h.reset(INVALID_HANDLE_VALUE);  // the name goes with the last handle
    cardForgetRemoved(card, cardPath);
    return cardDirectoryChanged(card, entry.parent.h, _parentOf(cardPath));
}

int cardRename(HostCard& card, const char* from, const char* to) {
    if (card.readOnly) return _fail(EROFS);
    std::string fromPath = cardPathOf(card, from), toPath = cardPathOf(card, to);
    if (fromPath == "/" || toPath == "/") return _fail(EBUSY);
    Entry source, target;
    if (!_entryOf(card, fromPath, true, &source)) return -1;
    if (!_entryOf(card, toPath, true, &target)) return -1;
    NTSTATUS status;
    Handle h(_openEntry(source, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status));
    if (!h.valid()) return -1;
    // A name that stands already is replaced only when it is the entry it
    // names: an 8.3 alias would replace the long name's file.
    Handle standing(
        _openRelative(target.parent.h, target.name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status));
    if (standing.valid() && !_at(standing.h, target.root, target.below)) return _fail(EACCES);
    standing.reset(INVALID_HANDLE_VALUE);
    // The new name, relative to the target's folder handle.
    std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) +
                                      target.name.size() * sizeof(wchar_t));
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = target.parent.h;
    rename->FileNameLength = static_cast<DWORD>(target.name.size() * sizeof(wchar_t));
    memcpy(rename->FileName, target.name.data(), rename->FileNameLength);
    // NT's own call: Wine's SetFileInformationByHandle takes no folder handle.
    NtSetInformationFileCall set = _ntSetInformationFile();
    if (!set) return _fail(ENOSYS);
    IO_STATUS_BLOCK io = {};
    status = set(h.h, &io, rename, static_cast<ULONG>(record.size()),
                 static_cast<FILE_INFORMATION_CLASS>(FILE_RENAME_INFORMATION_CLASS));
    if (status < 0) return _fail(_errnoOfStatus(status));
    h.reset(INVALID_HANDLE_VALUE);
    cardMarkChanged(card, source.parent.h, _parentOf(fromPath));
    return cardDirectoryChanged(card, target.parent.h, _parentOf(toPath));
}

int cardStatvfs(HostCard& card, const char* path, struct statvfs* st) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    NTSTATUS status;
    Handle h(_openEntry(entry, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status));
    if (!h.valid()) return -1;
    if (card.statvfsSet) return cardStatvfsOverride(card, st);
    // The card's own folder holds the volume's figures.
    std::wstring folder;
    if (!_wide(card.directory, &folder)) return _fail(EILSEQ);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    const std::wstring& final = folder;
    ULARGE_INTEGER available, total, free;
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceExW(final.c_str(), &available, &total, &free))
        return _fail(_errnoOfWin32(GetLastError()));
    GetDiskFreeSpaceW(final.c_str(), &sectors, &bytes, &freeClusters, &clusters);
    unsigned long long unit = static_cast<unsigned long long>(sectors) * bytes;
    if (unit == 0) unit = 4096;
    memset(st, 0, sizeof(*st));
    _put(st->f_bsize, unit);
    _put(st->f_frsize, unit);
    _put(st->f_blocks, total.QuadPart / unit);
    _put(st->f_bfree, free.QuadPart / unit);
    _put(st->f_bavail, available.QuadPart / unit);
    _put(st->f_namemax, NAME_LIMIT);
    return 0;
}

int cardChdir(HostCard& card, const char* path) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return -1;
    NTSTATUS status;
    Handle h(_openEntry(entry, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &status));
    if (!h.valid()) return -1;
    struct stat st;
    if (_statOf(h.h, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return _fail(ENOTDIR);
    card.cwd = cardPath;
    return 0;
}

// ---------------------------------------------------------------------------
// Listings: the folder read for the window (card_listing.cpp).

bool cardOpendir(HostCard& card, const char* path, hostDIR* dir) {
    std::string cardPath = cardPathOf(card, path);
    Entry entry;
    if (!_entryOf(card, cardPath, false, &entry)) return false;
    NTSTATUS status;
    HANDLE h = _openEntry(entry, FOLDER_READ, FILE_OPEN, FILE_DIRECTORY_FILE, &status);
    if (h == INVALID_HANDLE_VALUE) return false;
    dir->listing = h;
    dir->card = &card;
    dir->cardPath = cardPath;
    return true;  // read on the first readdir or seekdir
}

// A reparse point (Wine's Unix link to a folder) is given as a link, never
// as what it leads to; Wine shows a link to a file as a file, which the
// final-path check refuses to open.
void cardListNames(hostDIR* dir, CardNameSink sink, void* context) {
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(static_cast<HANDLE>(dir->listing), kind, buffer,
                                        sizeof(buffer))) {
        kind = FileIdBothDirectoryInfo;
        size_t at = 0;
        for (;;) {
            const FILE_ID_BOTH_DIR_INFO* info =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            std::string name = _narrow(info->FileName, info->FileNameLength / sizeof(wchar_t));
            unsigned char type = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? DT_LNK
                                 : (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? DT_DIR
                                                                                       : DT_REG;
            if (!name.empty() && name.size() < sizeof(dirent::d_name))
                sink(context, name.c_str(), type);
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

bool cardListingStamp(hostDIR* dir, hostDIR::Stamp* stamp) {
    HANDLE h = static_cast<HANDLE>(dir->listing);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(h, &info) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)))
        return false;
    auto ns = [](long long ticks) { return (ticks - 116444736000000000LL) * 100; };
    stamp->device = info.dwVolumeSerialNumber;
    stamp->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp->modified = ns(basic.LastWriteTime.QuadPart);
    stamp->changed = ns(basic.ChangeTime.QuadPart);
    stamp->size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

unsigned char cardEntryType(hostDIR*, const char*) {
    return DT_UNKNOWN;
}

int cardCloseListing(hostDIR* dir) {
    return CloseHandle(static_cast<HANDLE>(dir->listing)) ? 0 : _fail(EBADF);
}
