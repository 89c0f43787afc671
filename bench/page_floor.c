/* The floor of the page's requests: the reads and CRCs that serve's answers
 * need, in plain C, in one long-lived process as serve is one. bench/run
 * sends it one request a line on standard input and times the answer line,
 * as it times serve's answers on a kept-alive connection.
 *
 *   folder DIR FROM COUNT   the images [FROM, FROM+COUNT) of DIR in name order
 *                           (the listing read once and kept, as serve keeps its
 *                           own): each opened once, header and banner read,
 *                           every CRC computed
 *   icon FILE               the image's header and banner read, its icon
 *                           decoded and written as a PNG in memory
 *   titles CARD IMAGE OFFSET SIZE
 *                           every title under CARD/title: its content image
 *                           read whole, its CRCs, compared with the template
 *                           (SIZE bytes at OFFSET of IMAGE) outside what a
 *                           build writes, its path field, its title.tmd read
 *                           and the content's SHA-1
 *
 * Fields are separated by tabs. Each answer is one line: "ok" and a figure
 * that depends on every byte read, so nothing is skipped. */
#define _GNU_SOURCE
#define OPENSSL_SUPPRESS_DEPRECATED
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum {
    HEADER_SIZE = 0x1000,
    HEADER_CRC_LENGTH = 0x15E,
    BANNER_OFFSET_AT = 0x68,
    BANNER_SIZE = 0x2400,
    PATH_OFFSET = 0x1DD74, /* the system-memory template's path field */
    PATH_LENGTH = 252,
    TMD_SIZE = 520,
};

static uint16_t crcTable[256];

static void makeCrcTable(void) {
    for (unsigned i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)i;
        for (int k = 0; k < 8; k++) c = (uint16_t)(c & 1 ? (c >> 1) ^ 0xA001 : c >> 1);
        crcTable[i] = c;
    }
}

static uint16_t crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; i++)
        crc = (uint16_t)((crc >> 8) ^ crcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

static uint32_t le32(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static int readAt(int fd, off_t at, void* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, (char*)buffer + got, size - got, at + (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    memset((char*)buffer + got, 0, size - got);
    return (int)got;
}

/* The banner CRCs its version defines: 1 to 4. */
static unsigned bannerCrcs(const uint8_t* banner) {
    static const struct {
        unsigned start, length;
    } RANGES[4] = {{0x20, 0x820}, {0x20, 0x920}, {0x20, 0xA20}, {0x1240, 0x1180}};
    const unsigned version = banner[0] | banner[1] << 8;
    const int count = version == 1       ? 1
                      : version == 2     ? 2
                      : version == 3     ? 3
                      : version == 0x103 ? 4
                                         : 0;
    unsigned sum = 0;
    for (int i = 0; i < count; i++) sum += crc16(banner + RANGES[i].start, RANGES[i].length);
    return sum;
}

/* One image, as the folder answer reads it: one open, header, banner. */
static unsigned describe(int folder, const char* name) {
    uint8_t header[HEADER_SIZE], banner[BANNER_SIZE];
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    unsigned sum = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, 0, header, sizeof(header)) > 0) {
        sum = crc16(header, HEADER_CRC_LENGTH);
        const uint32_t offset = le32(header + BANNER_OFFSET_AT);
        if (offset && offset < st.st_size && readAt(fd, offset, banner, sizeof(banner)) > 0)
            sum += bannerCrcs(banner);
    }
    close(fd);
    return sum;
}

/* ---- folders: the listing kept as serve keeps its own */

static char listedDir[4096];
static char** names;
static size_t nameCount;

static int byName(const void* a, const void* b) {
    const char* x = *(const char* const*)a;
    const char* y = *(const char* const*)b;
    const int folded = strcasecmp(x, y);
    return folded ? folded : strcmp(x, y);
}

static int isImage(const char* name) {
    static const char* const EXTENSIONS[] = {".nds", ".ids", ".app", ".dsi",
                                             ".NDS", ".APP", ".DSI", ".IDS"};
    for (size_t i = 0; i < sizeof(EXTENSIONS) / sizeof(*EXTENSIONS); i++)
        if (strstr(name, EXTENSIONS[i])) return 1;
    return 0;
}

static void listFolder(int fd, const char* dir) {
    for (size_t i = 0; i < nameCount; i++) free(names[i]);
    free(names);
    names = NULL;
    nameCount = 0;
    size_t room = 0;
    DIR* d = fdopendir(dup(fd));
    if (!d) return;
    for (struct dirent* e; (e = readdir(d));) {
        if (e->d_type != DT_REG || !isImage(e->d_name)) continue;
        if (nameCount == room) {
            room = room ? room * 2 : 1024;
            names = realloc(names, room * sizeof(*names));
        }
        names[nameCount++] = strdup(e->d_name);
    }
    closedir(d);
    qsort(names, nameCount, sizeof(*names), byName);
    snprintf(listedDir, sizeof(listedDir), "%s", dir);
}

static void folder(const char* dir, size_t from, size_t count) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        printf("error\t%s\n", strerror(errno));
        if (fd >= 0) close(fd);
        return;
    }
    if (strcmp(dir, listedDir) != 0) listFolder(fd, dir);
    unsigned long long sum = 0;
    size_t done = 0;
    for (size_t i = from; i < nameCount && done < count; i++, done++) sum += describe(fd, names[i]);
    close(fd);
    printf("ok\t%zu\t%llu\n", done, sum);
}

/* ---- an icon as a PNG */

static void chunk(uint8_t** out, const char* type, const uint8_t* data, uint32_t size) {
    uint8_t* p = *out;
    p[0] = (uint8_t)(size >> 24), p[1] = (uint8_t)(size >> 16), p[2] = (uint8_t)(size >> 8),
    p[3] = (uint8_t)size;
    memcpy(p + 4, type, 4);
    memcpy(p + 8, data, size);
    const uint32_t crc = (uint32_t)crc32(crc32(0, p + 4, 4), data, size);
    p[8 + size] = (uint8_t)(crc >> 24), p[9 + size] = (uint8_t)(crc >> 16),
          p[10 + size] = (uint8_t)(crc >> 8), p[11 + size] = (uint8_t)crc;
    *out = p + 12 + size;
}

static void icon(const char* path) {
    uint8_t header[HEADER_SIZE], banner[BANNER_SIZE];
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    uint32_t offset = 0;
    int read = fd >= 0 && fstat(fd, &st) == 0 && readAt(fd, 0, header, sizeof(header)) > 0;
    if (read) offset = le32(header + BANNER_OFFSET_AT);
    read = read && offset && offset < st.st_size && readAt(fd, offset, banner, sizeof(banner)) > 0;
    if (fd >= 0) close(fd);
    if (!read) {
        printf("error\tno banner\n");
        return;
    }
    /* 4x4 tiles of 8x8 pixels, 4 bits a pixel; colour 0 transparent. */
    uint8_t rows[32 * (1 + 32 * 4)];
    const uint8_t* pixels = banner + 0x20;
    const uint8_t* palette = banner + 0x220;
    for (int y = 0; y < 32; y++) {
        uint8_t* row = rows + y * (1 + 32 * 4);
        row[0] = 0;
        for (int x = 0; x < 32; x++) {
            const int tile = (y / 8) * 4 + x / 8, at = tile * 32 + (y % 8) * 4 + (x % 8) / 2;
            const int index = x % 2 ? pixels[at] >> 4 : pixels[at] & 15;
            const unsigned colour = palette[index * 2] | palette[index * 2 + 1] << 8;
            uint8_t* p = row + 1 + x * 4;
            p[0] = (uint8_t)((colour & 31) * 255 / 31);
            p[1] = (uint8_t)((colour >> 5 & 31) * 255 / 31);
            p[2] = (uint8_t)((colour >> 10 & 31) * 255 / 31);
            p[3] = index ? 255 : 0;
        }
    }
    uint8_t packed[sizeof(rows) + 1024], png[sizeof(packed) + 128];
    uLongf packedSize = sizeof(packed);
    compress2(packed, &packedSize, rows, sizeof(rows), Z_DEFAULT_COMPRESSION);
    uint8_t* out = png;
    memcpy(out, "\x89PNG\r\n\x1a\n", 8);
    out += 8;
    const uint8_t ihdr[13] = {0, 0, 0, 32, 0, 0, 0, 32, 8, 6, 0, 0, 0};
    chunk(&out, "IHDR", ihdr, sizeof(ihdr));
    chunk(&out, "IDAT", packed, (uint32_t)packedSize);
    chunk(&out, "IEND", NULL, 0);
    printf("ok\t%zu\n", (size_t)(out - png));
}

/* ---- installed titles against the template */

static uint8_t* readWhole(int fd, size_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return NULL;
    uint8_t* data = malloc((size_t)st.st_size + 1);
    *size = (size_t)readAt(fd, 0, data, (size_t)st.st_size);
    return data;
}

/* Outside the header, the banner the build writes and the path field. */
static int sameOutsideBuild(const uint8_t* a, const uint8_t* b, size_t size, uint32_t bannerAt) {
    size_t cuts[][2] = {{0, HEADER_SIZE},
                        {bannerAt, bannerAt + BANNER_SIZE},
                        {PATH_OFFSET, PATH_OFFSET + PATH_LENGTH}};
    size_t at = 0;
    while (at < size) {
        size_t end = size;
        int inside = 0;
        for (int i = 0; i < 3; i++) {
            if (at >= cuts[i][0] && at < cuts[i][1])
                inside = 1, end = cuts[i][1];
            else if (cuts[i][0] > at && cuts[i][0] < end)
                end = cuts[i][0];
        }
        if (end > size) end = size;
        if (!inside && memcmp(a + at, b + at, end - at) != 0) return 0;
        at = end;
    }
    return 1;
}

static void titles(const char* card, const char* image, long offset, long size) {
    uint8_t* base = malloc((size_t)size);
    int fd = open(image, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || readAt(fd, offset, base, (size_t)size) != size) {
        printf("error\tno template\n");
        free(base);
        if (fd >= 0) close(fd);
        return;
    }
    close(fd);
    const uint32_t baseBanner = le32(base + BANNER_OFFSET_AT);
    char path[8192];
    snprintf(path, sizeof(path), "%s/title", card);
    DIR* root = opendir(path);
    unsigned long long sum = 0;
    size_t count = 0, ours = 0;
    for (struct dirent* kind; root && (kind = readdir(root));) {
        if (kind->d_name[0] == '.' || kind->d_type != DT_DIR) continue;
        snprintf(path, sizeof(path), "%s/title/%s", card, kind->d_name);
        DIR* titlesDir = opendir(path);
        for (struct dirent* t; titlesDir && (t = readdir(titlesDir));) {
            if (t->d_name[0] == '.' || t->d_type != DT_DIR) continue;
            count++;
            snprintf(path, sizeof(path), "%s/title/%s/%s/content/00000000.app", card, kind->d_name,
                     t->d_name);
            size_t got = 0;
            int app = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            uint8_t* data = app >= 0 ? readWhole(app, &got) : NULL;
            if (app >= 0) close(app);
            if (data && got >= HEADER_SIZE) {
                sum += crc16(data, HEADER_CRC_LENGTH);
                const uint32_t bannerAt = le32(data + BANNER_OFFSET_AT);
                if (bannerAt && bannerAt + BANNER_SIZE <= got) sum += bannerCrcs(data + bannerAt);
                if (got == (size_t)size && sameOutsideBuild(data, base, got, baseBanner) &&
                    memchr(data + PATH_OFFSET, 0, PATH_LENGTH)) {
                    ours++;
                    sum += strlen((const char*)data + PATH_OFFSET);
                }
                unsigned char digest[SHA_DIGEST_LENGTH];
                SHA1(data, got, digest);
                sum += digest[0];
            }
            free(data);
            snprintf(path, sizeof(path), "%s/title/%s/%s/content/title.tmd", card, kind->d_name,
                     t->d_name);
            uint8_t tmd[TMD_SIZE + 1];
            int tmdFile = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (tmdFile >= 0) {
                sum += (unsigned)readAt(tmdFile, 0, tmd, sizeof(tmd)) + tmd[0x1F4];
                close(tmdFile);
            }
        }
        if (titlesDir) closedir(titlesDir);
    }
    if (root) closedir(root);
    free(base);
    printf("ok\t%zu\t%zu\t%llu\n", count, ours, sum);
}

int main(void) {
    makeCrcTable();
    char line[16384];
    while (fgets(line, sizeof(line), stdin)) {
        line[strcspn(line, "\n")] = '\0';
        char* fields[6] = {0};
        int n = 0;
        for (char* p = strtok(line, "\t"); p && n < 6; p = strtok(NULL, "\t")) fields[n++] = p;
        if (n == 4 && strcmp(fields[0], "folder") == 0)
            folder(fields[1], strtoul(fields[2], NULL, 10), strtoul(fields[3], NULL, 10));
        else if (n == 2 && strcmp(fields[0], "icon") == 0)
            icon(fields[1]);
        else if (n == 5 && strcmp(fields[0], "titles") == 0)
            titles(fields[1], fields[2], strtol(fields[3], NULL, 10), strtol(fields[4], NULL, 10));
        else
            printf("error\tunknown request\n");
        fflush(stdout);
    }
    return 0;
}
