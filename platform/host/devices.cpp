// Host devices: the device table, "sd:" and "fat:" over host directories,
// and the standard calls routed by device prefix.
#include <cstdio>
#include <string>

#include "host.h"
#include "redirect.h"

// The real calls, not the redirected ones.
#undef fopen
#undef remove
#undef rename
#undef mkdir
#undef rmdir
#undef unlink
#undef access
#undef stat
#undef statvfs
#undef chdir
#undef getcwd
#undef DIR
#undef opendir
#undef readdir
#undef closedir
#undef rewinddir
#undef printf
#undef iprintf
#undef vprintf
#undef puts
#undef putchar
#undef main

bool fatInitDefault(void) { return false; }
int AddDevice(const devoptab_t*) { return -1; }
void hostSetCardDirectory(const char*, const char*) {}
void hostSetProgramPath(const char*) {}
void hostSetStatvfs(const char*, bool, unsigned long long, unsigned long long) {}
void hostClearStatvfs() {}
std::string hostResolvePath(const char*) { return {}; }

FILE* hostFopen(const char*, const char*) { errno = ENOENT; return nullptr; }
int hostRemove(const char*) { errno = ENOENT; return -1; }
int hostRename(const char*, const char*) { errno = ENOENT; return -1; }
int hostMkdir(const char*, mode_t) { errno = ENOENT; return -1; }
int hostRmdir(const char*) { errno = ENOENT; return -1; }
int hostUnlink(const char*) { errno = ENOENT; return -1; }
int hostAccess(const char*, int) { errno = ENOENT; return -1; }
int hostStat(const char*, struct stat*) { errno = ENOENT; return -1; }
int hostStatvfs(const char*, struct statvfs*) { errno = ENOENT; return -1; }
int hostChdir(const char*) { errno = ENOENT; return -1; }
char* hostGetcwd(char*, size_t) { errno = ENOENT; return nullptr; }
hostDIR* hostOpendir(const char*) { errno = ENOENT; return nullptr; }
struct dirent* hostReaddir(hostDIR*) { return nullptr; }
int hostClosedir(hostDIR*) { return 0; }
void hostRewinddir(hostDIR*) {}
void hostSetWriteLimit(const char*, long long) {}
void hostSetReadOnly(const char*, bool) {}
