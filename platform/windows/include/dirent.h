// Directory listings on Windows: the POSIX calls and the record with its
// entry's type, as the system reads them. mingw's own has no d_type; the
// host gives these calls through its device table and its card layer.
#pragma once

#include <sys/types.h>

enum {
    DT_UNKNOWN = 0,
    DT_FIFO = 1,
    DT_CHR = 2,
    DT_DIR = 4,
    DT_BLK = 6,
    DT_REG = 8,
    DT_LNK = 10,
    DT_SOCK = 12
};

struct dirent {
    unsigned long long d_ino;
    unsigned char d_type;
    // A name of 255 UTF-16 units takes up to 765 bytes of UTF-8.
    char d_name[768];
};

typedef struct _brindlewick_DIR DIR;

#ifdef __cplusplus
extern "C" {
#endif
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
void rewinddir(DIR* dir);
long telldir(DIR* dir);
void seekdir(DIR* dir, long place);
#ifdef __cplusplus
}
#endif
