// What POSIX gives and mingw spells otherwise, for the host's files and the
// system's on Windows. Sizes are 64-bit throughout (_FILE_OFFSET_BITS=64
// makes struct stat mingw's _stat64).
#pragma once

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

// POSIX's mkdir takes a mode, which Windows has no use for.
int mkdir(const char* path, mode_t mode);

#ifndef S_ISLNK
#define S_ISLNK(m) 0
#endif
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0140000
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m)&S_IFMT) == S_IFSOCK)
#endif
