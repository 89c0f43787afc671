// Directory listings over the device table. The bare-metal C library has no
// directory calls; these take their place with the usual names.
#ifndef BRINDLEWICK_DS_DIRENT_H
#define BRINDLEWICK_DS_DIRENT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DT_UNKNOWN = 0,
    DT_DIR = 4,
    DT_REG = 8,
};

// Long FAT names are up to 255 UTF-16 units; in UTF-8 that is up to 765 bytes.
#define DIRENT_NAME_SIZE 768

struct dirent {
    ino_t d_ino;
    unsigned char d_type;
    char d_name[DIRENT_NAME_SIZE];
};

typedef struct dsDIR DIR;

DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
void rewinddir(DIR* dir);
// A place in the listing, and a return to it (-1: none to tell). A place the
// device no longer finds ends the listing.
long telldir(DIR* dir);
void seekdir(DIR* dir, long place);
int closedir(DIR* dir);

#ifdef __cplusplus
}
#endif

#endif
