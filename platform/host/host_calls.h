// The host's device table behind the calls that take a path, the directory
// calls and console output, as the console's C library gives them. The
// system's objects reach them under the names the build gives their calls
// (routing.syms, routing.cpp); tests and host files call them by these names.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform.h"

struct hostDIR;

FILE* hostFopen(const char* path, const char* mode);
int hostRemove(const char* path);
int hostRename(const char* from, const char* to);
int hostMkdir(const char* path, mode_t mode);
int hostRmdir(const char* path);
int hostUnlink(const char* path);
int hostAccess(const char* path, int mode);
int hostStat(const char* path, struct stat* st);
int hostStatvfs(const char* path, struct statvfs* st);
int hostChdir(const char* path);
char* hostGetcwd(char* buf, size_t size);
hostDIR* hostOpendir(const char* path);
struct dirent* hostReaddir(hostDIR* dir);
int hostClosedir(hostDIR* dir);
void hostRewinddir(hostDIR* dir);
long hostTelldir(hostDIR* dir);
void hostSeekdir(hostDIR* dir, long place);
int hostPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int hostVprintf(const char* format, va_list args);
int hostPuts(const char* s);
int hostPutchar(int c);
