/* The floor of `brindlewick-cli install` of many games, in one process as
 * the command is: for each game the same files written with the same bytes'
 * worth (the template out of the program image into the working copy, the
 * game's header, banner and path into it, the copy into its place, and for
 * a title its SHA-1 into title.tmd), and the same syncs: each file written
 * and each folder changed once, files first, before the next game.
 *
 * usage: install_floor sd|fat CARD IMAGE OFFSET SIZE GAME...
 *   IMAGE, OFFSET, SIZE: the template inside the program image
 *   GAME: the game images, as host paths */
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    HEADER_SIZE = 0x1000,
    BANNER_OFFSET_AT = 0x68,
    SD_BANNER = 0x2400,
    FAT_BANNER = 0x0840,
    SD_PATH_OFFSET = 0x1DD74,
    SD_PATH_LENGTH = 252,
    FAT_PATH_OFFSET = 0x19655,
    FAT_PATH_LENGTH = 251,
    TMD_SIZE = 520,
    MAX_SYNCS = 16,
};

static void fail(const char* what, const char* path) {
    fprintf(stderr, "install_floor: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

/* What the game needs synced, files before folders. */
static char files[MAX_SYNCS][4096], folders[MAX_SYNCS][4096];
static int fileCount, folderCount;

static void note(char (*list)[4096], int* count, const char* path) {
    for (int i = 0; i < *count; i++)
        if (strcmp(list[i], path) == 0) return;
    snprintf(list[(*count)++], 4096, "%s", path);
}

/* "%s%s" of the two, or the floor stops: no cut path is used. */
static void join(char* out, const char* a, const char* b) {
    if (snprintf(out, 4096, "%s%s", a, b) >= 4096) {
        errno = ENAMETOOLONG;
        fail("path", a);
    }
}

static void parentOf(const char* path, char* out) {
    snprintf(out, 4096, "%s", path);
    char* slash = strrchr(out, '/');
    if (slash) *slash = '\0';
}

static void made(const char* path) {
    char parent[4096];
    parentOf(path, parent);
    note(folders, &folderCount, parent);
}

static void makeFolder(const char* path) {
    if (mkdir(path, 0777) == 0)
        made(path);
    else if (errno != EEXIST)
        fail("mkdir", path);
}

static void syncPath(const char* path, int flags) {
    int fd = open(path, flags);
    if (fd < 0 || fsync(fd) != 0) fail("sync", path);
    close(fd);
}

static void syncAll(void) {
    for (int i = 0; i < fileCount; i++) syncPath(files[i], O_RDONLY);
    for (int i = 0; i < folderCount; i++) syncPath(folders[i], O_RDONLY | O_DIRECTORY);
    fileCount = folderCount = 0;
}

static void readAt(int fd, void* buffer, size_t size, off_t at, const char* path) {
    if (pread(fd, buffer, size, at) != (ssize_t)size) fail("read", path);
}

static void writeAt(int fd, const void* buffer, size_t size, off_t at, const char* path) {
    if (pwrite(fd, buffer, size, at) != (ssize_t)size) fail("write", path);
}

enum { CHUNK = 256 * 1024 };
static unsigned char chunk[CHUNK];

/* A new file, its name new in its folder, open for writing. */
static int createNew(const char* path) {
    unlink(path);
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) fail("open", path);
    made(path);
    note(files, &fileCount, path);
    return fd;
}

static void closeWritten(int fd, const char* path) {
    if (close(fd) != 0) fail("close", path);
}

/* `size` bytes of `from` at `offset` into a new file `path`; with `sha1`,
 * their digest as the file is read back. */
static void copyNew(int from, off_t offset, size_t size, const char* path, EVP_MD_CTX* sha1) {
    int to = createNew(path);
    for (size_t done = 0; done < size;) {
        size_t n = size - done < CHUNK ? size - done : CHUNK;
        readAt(from, chunk, n, offset + (off_t)done, path);
        writeAt(to, chunk, n, (off_t)done, path);
        done += n;
    }
    if (sha1)
        for (size_t done = 0; done < size;) {
            size_t n = size - done < CHUNK ? size - done : CHUNK;
            readAt(to, chunk, n, (off_t)done, path);
            EVP_DigestUpdate(sha1, chunk, n);
            done += n;
        }
    closeWritten(to, path);
}

int main(int argc, char** argv) {
    if (argc < 7 || (strcmp(argv[1], "sd") != 0 && strcmp(argv[1], "fat") != 0)) {
        fprintf(stderr, "usage: install_floor sd|fat CARD IMAGE OFFSET SIZE GAME...\n");
        return 64;
    }
    const int sd = strcmp(argv[1], "sd") == 0;
    const char* card = argv[2];
    const off_t offset = strtoll(argv[4], NULL, 0);
    const size_t size = strtoull(argv[5], NULL, 0);
    unsigned char header[HEADER_SIZE], banner[SD_BANNER], field[SD_PATH_LENGTH];
    char work[4096], copy[4096], path[4096], title[4096], content[4096];
    int image = open(argv[3], O_RDONLY);
    EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
    if (image < 0 || !sha1) fail("open", argv[3]);
    join(work, card, "/_nds");
    join(copy, work, sd ? "/template.dsi" : "/template.nds");
    for (int g = 6; g < argc; g++) {
        const char* game = argv[g];
        /* The working copy: the template, then the game's header, banner and path. */
        makeFolder(work);
        copyNew(image, offset, size, copy, NULL);
        int target = open(game, O_RDONLY);
        if (target < 0) fail("open", game);
        readAt(target, header, sizeof(header), 0, game);
        unsigned bannerAt, templateBanner;
        memcpy(&bannerAt, header + BANNER_OFFSET_AT, 4);
        /* The banner as far as the image has it (its version's length). */
        memset(banner, 0, sizeof(banner));
        if (pread(target, banner, sd ? SD_BANNER : FAT_BANNER, bannerAt) < FAT_BANNER)
            fail("read", game);
        close(target);
        int w = open(copy, O_RDWR);
        if (w < 0) fail("open", copy);
        readAt(w, chunk, HEADER_SIZE, 0, copy);
        memcpy(&templateBanner, chunk + BANNER_OFFSET_AT, 4);
        memset(field, 0, sizeof(field));
        snprintf((char*)field, sizeof(field), "%s", game + strlen(card));
        writeAt(w, header, sizeof(header), 0, copy);
        writeAt(w, banner, sd ? SD_BANNER : FAT_BANNER, templateBanner, copy);
        writeAt(w, field, sd ? SD_PATH_LENGTH : FAT_PATH_LENGTH,
                sd ? SD_PATH_OFFSET : FAT_PATH_OFFSET, copy);
        /* Into its place. */
        const char* name = strrchr(game, '/') + 1;
        if (sd) {
            join(title, card, "/title");
            makeFolder(title);
            char kind[4096], id[16];
            join(kind, card, "/title/00030004");
            makeFolder(kind);
            snprintf(id, sizeof(id), "/%02x%02x%02x%02x", header[0x0C], header[0x0D], header[0x0E],
                     header[0x0F]);
            join(title, kind, id);
            makeFolder(title);
            join(content, title, "/content");
            makeFolder(content);
            join(path, content, "/00000000.app");
            /* The metadata: the content's SHA-1, read back as maketmd reads it. */
            EVP_DigestInit_ex(sha1, EVP_sha1(), NULL);
            copyNew(w, 0, size, path, sha1);
            unsigned char tmd[TMD_SIZE] = {0};
            EVP_DigestFinal_ex(sha1, tmd + 0x1F0 - 20, NULL);
            join(path, content, "/title.tmd");
            int t = createNew(path);
            writeAt(t, tmd, sizeof(tmd), 0, path);
            closeWritten(t, path);
        } else {
            char folder[4096];
            join(folder, card, "/forwarders");
            makeFolder(folder);
            join(folder, card, "/forwarders/");
            join(path, folder, name);
            copyNew(w, 0, size, path, NULL);
        }
        closeWritten(w, copy);
        syncAll();
        printf("Installation complete.\n");
    }
    EVP_MD_CTX_free(sha1);
    close(image);
    return 0;
}
