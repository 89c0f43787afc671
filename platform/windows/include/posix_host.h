// The POSIX calls the PC's front ends use, on Windows, where mingw lacks
// them or spells them otherwise. Windows has no links the C runtime sees
// (lstat is stat), no descriptor flags (the O_ flags below are 0: an open
// neither waits for a FIFO nor follows what Windows does not have), and
// fsync is _commit. Taken by every object of the Windows build (a forced
// include); the system's objects must use none of it (the routing check).
#pragma once

#ifdef __cplusplus
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
#endif
#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

inline int lstat(const char* path, struct stat* st) {
    return stat(path, st);
}
inline int fsync(int fd) {
    return _commit(fd);
}
inline int fcntl(int, int, ...) {
    return 0;
}
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
// The full path of an existing file or folder, or null (errno set).
char* realpath(const char* path, char* resolved);
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
// A fresh folder named by `pattern`, its trailing XXXXXX replaced.
char* mkdtemp(char* pattern);
// This program's own file.
std::string hostProgramFile();
#endif
