// Templates of one's own: checked as the installer will use them, and served
// to the installation in place of the program image's.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card.h"
#include "install.h"
#include "rom.h"
#include "shown.h"

namespace {

// What a build writes into a template of each kind: the whole DSi header,
// the banner at the header's offset, the path field.
struct TemplateLayout {
    const char* name;  // the template's name in the program image
    u32 pathOffset;
    u32 pathLength;
    u32 bannerWrite;
};

const TemplateLayout SDCARD = {"/sdcard.nds", SDCARD_PATH_OFFSET, SDCARD_PATH_LENGTH,
                               NDS_BANNER_SIZE};
const TemplateLayout FLASHCARD = {"/flashcard.nds", FLASHCARD_PATH_OFFSET, FLASHCARD_PATH_LENGTH,
                                  NDS_BANNER_SIZE_ORIGINAL};

// Title kinds the system-memory installation takes.
const u32 TITLE_KINDS[] = {TID_HIGH_DSIWARE, TID_HIGH_SYSTEM_FUN_TOOL, TID_HIGH_SYSTEM_BASE_TOOL,
                           TID_HIGH_SYSTEM_APP};

std::string _hex(unsigned long long value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%llX", value);
    return text;
}

bool _overlap(unsigned long long a, unsigned long long aLength, unsigned long long b,
              unsigned long long bLength) {
    return a < b + bLength && b < a + aLength;
}

// A regular file only; a FIFO or a device would block or never end.
int _openFile(const std::string& path, struct stat* st, std::string* error) {
    const int fd = cliOpenPcFile(path.c_str(), st);
    if (fd < 0)
        *error = errno == EISDIR ? "a directory" : errno == ENXIO ? "not a file" : strerror(errno);
    return fd;
}

std::string _problem(int fd, const struct stat& st, const TemplateLayout& layout, bool flashcard) {
    const unsigned long long size = (unsigned long long)st.st_size;
    const unsigned long long pathEnd = (unsigned long long)layout.pathOffset + layout.pathLength;
    if (size < DSI_HEADER_SIZE || size < pathEnd)
        return std::to_string(size) + " bytes, too short for the " +
               std::to_string(DSI_HEADER_SIZE) + "-byte header and the " +
               std::to_string(layout.pathLength) + "-byte path field at " +
               _hex(layout.pathOffset) + " where the installer writes the game's path";
    tDSiHeader header;
    if (pread(fd, &header, sizeof(header), 0) != (ssize_t)sizeof(header))
        return std::string("its header cannot be read: ") + strerror(errno);
    if (romHeaderCRC16(&header.ndshdr) != header.ndshdr.headerCRC16)
        return "its header CRC does not hold: not a ROM image";
    const unsigned long long banner = header.ndshdr.bannerOffset;
    if (banner < DSI_HEADER_SIZE || banner + layout.bannerWrite > size)
        return "its banner offset " + _hex(banner) + " leaves no room for the " +
               std::to_string(layout.bannerWrite) + "-byte banner inside the file";
    if (_overlap(banner, layout.bannerWrite, layout.pathOffset, layout.pathLength))
        return "its banner at " + _hex(banner) + " runs into the path field at " +
               _hex(layout.pathOffset);
    if (!flashcard) {
        bool taken = false;
        for (u32 kind : TITLE_KINDS) taken |= header.tid_high == kind;
        if (!taken)
            return "its title kind " + cliHex8(header.tid_high) +
                   " is not one that system memory takes (00030004, 00030005, 00030015, "
                   "00030017)";
    }
    return "";
}

// "nitro:" for one installation: the template file under the name the
// installer copies it from, and nothing else.
std::string servedFile;
const char* servedName = SDCARD.name;

int _open(struct _reent* r, void* fileStruct, const char* path, int flags, int) {
    const char* colon = strchr(path, ':');
    const char* name = colon ? colon + 1 : path;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        r->_errno = EROFS;
        return -1;
    }
    if (strcmp(name, servedName) != 0) {
        r->_errno = ENOENT;
        return -1;
    }
    struct stat st;
    std::string error;
    const int fd = _openFile(servedFile, &st, &error);
    if (fd < 0) {
        r->_errno = errno;
        return -1;
    }
    *(int*)fileStruct = fd;
    return 0;
}

int _stat(struct _reent* r, const char* file, struct stat* st) {
    const char* colon = strchr(file, ':');
    if (strcmp(colon ? colon + 1 : file, servedName) != 0) {
        r->_errno = ENOENT;
        return -1;
    }
    if (::stat(servedFile.c_str(), st) == 0) return 0;
    r->_errno = errno;
    return -1;
}

devoptab_t _device() {
    devoptab_t device = {};
    device.name = "nitro";
    cliDescriptorDevice(&device);
    device.open_r = _open;
    device.stat_r = _stat;
    return device;
}

const devoptab_t templateDevice = _device();

}  // namespace

std::string cliTemplateProblem(const std::string& path, bool flashcard) {
    struct stat st;
    std::string error;
    const int fd = _openFile(path, &st, &error);
    if (fd < 0) return error;
    const std::string problem = _problem(fd, st, flashcard ? FLASHCARD : SDCARD, flashcard);
    ::close(fd);
    return problem;
}

bool cliCheckTemplate(const std::string& path, bool flashcard, std::string* error) {
    const std::string problem = cliTemplateProblem(path, flashcard);
    if (problem.empty()) return true;
    *error = "--template: '" + path + "' is no " + (flashcard ? "flashcard" : "system-memory") +
             " forwarder template: " + problem;
    return false;
}

void cliServeTemplate(const std::string& path, bool flashcard) {
    servedFile = path;
    servedName = flashcard ? FLASHCARD.name : SDCARD.name;
    AddDevice(&templateDevice);
}
