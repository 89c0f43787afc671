// The host platform set up for one command: the card, both consoles, the
// PC's own files as "host:" and the program image's embedded filesystem.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card.h"
#include "host.h"
#include "install.h"
#include "nitrofs.h"
#include "screens.h"
#include "storage.h"

static const char* const HOST_DEVICE = "host";
static const char* const PROGRAM_NAMES[] = {"/Brindlewick.dsi", "/Brindlewick.nds"};
// Where the program image lies beside this program: in the build tree, and
// as installed.
static const char* const PROGRAM_PLACES[] = {"/images", "/../share/brindlewick"};

// ---------------------------------------------------------------------------
// "host:": the PC's files, read-only, by absolute path

static const char* _hostPathOf(const char* path) {
    const char* colon = strchr(path, ':');
    return colon ? colon + 1 : path;
}

int cliOpenPcFile(const char* path, struct stat* st) {
    // Only a regular file, opened without waiting for a FIFO's other end.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 && fstat(fd, st) == 0 && !S_ISREG(st->st_mode)) {
        ::close(fd);
        fd = -1;
        errno = S_ISDIR(st->st_mode) ? EISDIR : ENXIO;
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

static int _hostOpen(struct _reent* r, void* fileStruct, const char* path, int flags, int) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        r->_errno = EROFS;
        return -1;
    }
    struct stat st;
    const int fd = cliOpenPcFile(_hostPathOf(path), &st);
    if (fd < 0) {
        r->_errno = errno;
        return -1;
    }
    *(int*)fileStruct = fd;
    return 0;
}

static int _fdClose(struct _reent*, void* fd) {
    return ::close(*(int*)fd);
}

static ssize_t _fdRead(struct _reent* r, void* fd, char* ptr, size_t len) {
    ssize_t n = ::read(*(int*)fd, ptr, len);
    if (n < 0) r->_errno = errno;
    return n;
}

static off_t _fdSeek(struct _reent* r, void* fd, off_t pos, int dir) {
    off_t at = ::lseek(*(int*)fd, pos, dir);
    if (at < 0) r->_errno = errno;
    return at;
}

void cliDescriptorDevice(devoptab_t* device) {
    device->structSize = sizeof(int);
    device->close_r = _fdClose;
    device->read_r = _fdRead;
    device->seek_r = _fdSeek;
}

static int _hostStat(struct _reent* r, const char* file, struct stat* st) {
    if (::stat(_hostPathOf(file), st) == 0) return 0;
    r->_errno = errno;
    return -1;
}

static devoptab_t _hostDevice() {
    devoptab_t device = {};
    device.name = HOST_DEVICE;
    cliDescriptorDevice(&device);
    device.open_r = _hostOpen;
    device.stat_r = _hostStat;
    return device;
}

static const devoptab_t hostDevice = _hostDevice();

// ---------------------------------------------------------------------------

bool cliStartHost(const CliCard& card, int language) {
    hostReset();
    hostSetDSiMode(card.dsi);
    hostSetLanguage(language);
    if (!card.directory.empty())
        hostSetCardDirectory(card.dsi ? "sd" : "fat", card.directory.c_str());
    hostSetProgramPath(nullptr);
    hostSetFrameMode(HOST_FRAMES_HEADLESS);
    setUpConsoles();
    consoleSelect(&bottomScreen);
    AddDevice(&hostDevice);
    const bool mounted = fatInitDefault();
    return card.directory.empty() || mounted;
}

// A mount that finds nothing closes the image stream that the last mount
// kept open; in DSi mode it looks for no cartridge first.
void cliStopHost() {
    hostSetDSiMode(true);
    nitroFSInit("host:/");
}

static std::string _realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string cliDevicePath(const CliCard& card, const std::string& hostPath) {
    const std::string real = _realPath(hostPath);
    if (real.empty()) return "";
    const std::string root = card.directory.empty() ? "" : _realPath(card.directory);
#ifdef _WIN32
    // Windows folds case and takes either separator; the card's path has '/'.
    const bool drive = root.size() == 3 && root[1] == ':';
    if (!root.empty() && real.size() > root.size() &&
        _strnicmp(real.c_str(), root.c_str(), root.size()) == 0 &&
        (drive || real[root.size()] == '\\' || real[root.size()] == '/')) {
        std::string below = real.substr(drive ? root.size() - 1 : root.size());
        for (char& c : below)
            if (c == '\\') c = '/';
        return card.device() + below;
    }
#else
    if (!root.empty() && real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
        (real[root.size()] == '/' || root == "/"))
        return card.device() + real.substr(root == "/" ? 0 : root.size());
#endif
    return std::string(HOST_DEVICE) + ":" + real;
}

std::string cliHostPath(const CliCard& card, const std::string& cardPath) {
    return hostResolvePath((card.device() + cardPath).c_str());
}

static std::string _programDirectory() {
#ifdef _WIN32
    const std::string path = hostProgramFile();
    return path.substr(0, path.find_last_of("/\\"));
#else
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return "";
    std::string path(buffer, (size_t)n);
    return path.substr(0, path.rfind('/'));
#endif
}

// The device paths to try, in order.
static std::vector<std::string> _programCandidates(const std::string& option, const CliCard& card) {
    if (!option.empty()) return {cliDevicePath(card, option)};
    std::vector<std::string> candidates;
    if (!card.directory.empty())
        for (const char* name : PROGRAM_NAMES)
            candidates.push_back(card.device() + std::string(name));
    const std::string here = _programDirectory();
    for (const char* place : PROGRAM_PLACES)
        candidates.push_back(cliDevicePath(card, here + place + PROGRAM_NAMES[0]));
    return candidates;
}

// A candidate as the user knows it: the path given, or the file on the PC.
static std::string _shownPath(const std::string& candidate, const std::string& option,
                              const CliCard& card) {
    const std::string host = std::string(HOST_DEVICE) + ":", device = card.device();
    if (!option.empty()) return option;
    if (candidate.rfind(host, 0) == 0) return candidate.substr(host.size());
    if (candidate.rfind(device, 0) == 0) return card.directory + candidate.substr(device.size());
    return candidate;
}

bool cliMountProgram(const std::string& option, const CliCard& card, std::string* used,
                     std::string* error) {
    for (const std::string& candidate : _programCandidates(option, card)) {
        if (candidate.empty() || !fileExists(candidate.c_str())) continue;
        if (nitroFSInit(candidate.c_str()) == 1 && fileExists(SDCARD_TEMPLATE) &&
            fileExists(FLASHCARD_TEMPLATE)) {
            *used = candidate;
            return true;
        }
        *error = "'" + _shownPath(candidate, option, card) + "' holds no forwarder templates";
        return false;
    }
    *error = option.empty() ? "no program image (Brindlewick.dsi) on the card or installed; "
                              "give one with --program FILE"
                            : "--program: cannot read '" + option + "'";
    return false;
}

// The host platform's routed open (the system's fopen).
FILE* hostFopen(const char* path, const char* mode);

FILE* cliOpenCardFile(const CliCard& card, const std::string& cardPath) {
    return hostFopen((card.device() + cardPath).c_str(), "rb");
}

bool cliIsProgramPath(const std::string& cardPath) {
    for (const char* name : PROGRAM_NAMES)
        if (cardPath == name) return true;
    return false;
}
