// Calls of the PC's own that reach its disk and that the system must not
// make: the routing check, run over this file's archive, names each of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>

#include <cstdio>

// What mingw compiles the PC's calls to: wide opens, the Win32 file call,
// one-argument mkdir, stat as _stat64 through the import table, and printf
// as an inline call of __mingw_vfprintf, none of them renamed here.
int routingProbe(const char* path) {
    struct stat st;
    std::ifstream stream(path);
    HANDLE file = CreateFileW(L"probe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILE* wide = _wfopen(L"probe", L"rb");
    const int fd = _wopen(L"probe", O_RDONLY);
    printf("%s\n", path);
    return _mkdir(path) + stat(path, &st) + stream.good() + (file != INVALID_HANDLE_VALUE) +
           (wide != nullptr) + fd;
}
#else
int routingProbe(const char* path) {
    char resolved[PATH_MAX];
    struct stat st;
    std::ifstream stream(path);
    return truncate(path, 0) + chmod(path, 0600) + (realpath(path, resolved) ? 1 : 0) +
           fstatat(AT_FDCWD, path, &st, 0) + stream.good();
}
#endif
