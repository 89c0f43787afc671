// What POSIX gives the host's files and Windows spells otherwise: mkdir with
// a mode, statvfs, directory listings of host folders.
#include <windows.h>
// after windows.h, whose types it takes
#include <bcrypt.h>
#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include "dirent.h"
#include "platform.h"
#include "sys/statvfs.h"
#include "wide.h"

// Every file opens in binary mode, as on POSIX: no line ends rewritten, no
// stop at a 0x1A byte.
static const int binaryFiles = (_fmode = _O_BINARY, 0);

std::wstring hostWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), n);
    return wide;
}

std::string hostNarrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string narrow((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize((size_t)n - 1);
    return narrow;
}

int mkdir(const char* path, mode_t) {
    return _wmkdir(hostWide(path).c_str());
}

extern "C" int statvfs(const char* path, struct statvfs* st) {
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExW(hostWide(path).c_str(), &available, &total, &free)) {
        errno = ENOENT;
        return -1;
    }
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    unsigned long unit = 4096;
    std::wstring root(MAX_PATH + 1, L'\0');
    if (GetVolumePathNameW(hostWide(path).c_str(), root.data(), (DWORD)root.size()) &&
        GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                          &clusters) &&
        sectorsPerCluster && bytesPerSector)
        unit = sectorsPerCluster * bytesPerSector;
    memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = unit;
    st->f_blocks = total.QuadPart / unit;
    st->f_bfree = free.QuadPart / unit;
    st->f_bavail = available.QuadPart / unit;
    st->f_namemax = 255;
    return 0;
}

// A host folder's listing, read whole at the open.
struct _brindlewick_DIR {
    std::vector<dirent> entries;
    size_t next = 0;
};

extern "C" DIR* opendir(const char* path) {
    std::wstring pattern = hostWide(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_DIRECTORY ? ENOTDIR : ENOENT;
        return nullptr;
    }
    DIR* dir = new DIR;
    do {
        dirent entry = {};
        const std::string name = hostNarrow(found.cFileName);
        if (name.size() >= sizeof entry.d_name) continue;
        memcpy(entry.d_name, name.c_str(), name.size() + 1);
        const DWORD a = found.dwFileAttributes;
        entry.d_type = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? DT_LNK
                       : (a & FILE_ATTRIBUTE_DIRECTORY)   ? DT_DIR
                                                          : DT_REG;
        dir->entries.push_back(entry);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return dir;
}

extern "C" struct dirent* readdir(DIR* dir) {
    return dir->next < dir->entries.size() ? &dir->entries[dir->next++] : nullptr;
}

extern "C" int closedir(DIR* dir) {
    delete dir;
    return 0;
}

extern "C" void rewinddir(DIR* dir) {
    dir->next = 0;
}

extern "C" long telldir(DIR* dir) {
    return (long)dir->next;
}

extern "C" void seekdir(DIR* dir, long place) {
    dir->next = (size_t)place;
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at = {};
    at.Offset = (DWORD)((unsigned long long)offset & 0xffffffffu);
    at.OffsetHigh = (DWORD)((unsigned long long)offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, size > 0x7fffffff ? 0x7fffffff : (DWORD)size, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = EIO;
        return -1;
    }
    return (ssize_t)got;
}

char* realpath(const char* path, char* resolved) {
    const std::wstring wide = hostWide(path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return nullptr;
    }
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), (DWORD)full.size(), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    full.resize(n);
    // A root keeps its separator; any other path loses a trailing one.
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    const std::string narrow = hostNarrow(full.c_str());
    if (narrow.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (!resolved) resolved = (char*)malloc(narrow.size() + 1);
    if (!resolved) return nullptr;
    memcpy(resolved, narrow.c_str(), narrow.size() + 1);
    return resolved;
}

std::string hostProgramFile() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
    path.resize(n);
    return hostNarrow(path.c_str());
}

bool hostSameFile(const std::string& a, const std::string& b) {
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
        HANDLE handle = CreateFileW(hostWide(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(handle, info);
        CloseHandle(handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION first, second;
    return identity(a, &first) && identity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[6];
        if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) break;
        for (int i = 0; i < 6; i++) pattern[length - 6 + i] = letters[random[i] % 36];
        if (CreateDirectoryW(hostWide(pattern).c_str(), nullptr)) return pattern;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    errno = EEXIST;
    return nullptr;
}
