// For tests and host files that call the routed functions by their standard
// names: routes the calls that take a path, the directory calls and console
// output through the host platform's device table, as the console's C
// library does. The system's own sources do not include it; the build
// renames those calls in their objects instead (routing.syms).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

#define fopen(path, mode) hostFopen(path, mode)
#define remove(path) hostRemove(path)
#define rename(from, to) hostRename(from, to)
#define mkdir(path, mode) hostMkdir(path, mode)
#define rmdir(path) hostRmdir(path)
#define unlink(path) hostUnlink(path)
#define access(path, mode) hostAccess(path, mode)
#define stat(path, st) hostStat(path, st)
#define statvfs(path, st) hostStatvfs(path, st)
#define chdir(path) hostChdir(path)
#define getcwd(buf, size) hostGetcwd(buf, size)
#define DIR hostDIR
#define opendir(path) hostOpendir(path)
#define readdir(dir) hostReaddir(dir)
#define closedir(dir) hostClosedir(dir)
#define rewinddir(dir) hostRewinddir(dir)
#define telldir(dir) hostTelldir(dir)
#define seekdir(dir, place) hostSeekdir(dir, place)
#define printf(...) hostPrintf(__VA_ARGS__)
#define iprintf(...) hostPrintf(__VA_ARGS__)
#define vprintf(format, args) hostVprintf(format, args)
#define puts(s) hostPuts(s)
#define putchar(c) hostPutchar(c)

#define main brindlewickMain
