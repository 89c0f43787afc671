// statvfs on Windows, which has no such call: the record as POSIX gives it,
// filled from GetDiskFreeSpaceExW by the host (and by a card's device).
#pragma once

typedef unsigned long long fsblkcnt_t;
typedef unsigned long long fsfilcnt_t;

struct statvfs {
    unsigned long f_bsize;
    unsigned long f_frsize;
    fsblkcnt_t f_blocks;
    fsblkcnt_t f_bfree;
    fsblkcnt_t f_bavail;
    fsfilcnt_t f_files;
    fsfilcnt_t f_ffree;
    fsfilcnt_t f_favail;
    unsigned long f_fsid;
    unsigned long f_flag;
    unsigned long f_namemax;
};

enum { ST_RDONLY = 1, ST_NOSUID = 2 };

#ifdef __cplusplus
extern "C" {
#endif
int statvfs(const char* path, struct statvfs* st);
#ifdef __cplusplus
}
#endif
