// Copies onto a card: to a hidden name beside the game first, synced, then
// given the game's name without replacing anything there.
#include "copy_in.h"

#ifdef _WIN32
#include <windows.h>

#include "wide.h"
#endif

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "build_options.h"
#include "flow_text.h"
#include "shown.h"

static const size_t CHUNK = 1 << 16;

// A whole copy takes the game's name, never replacing a file that came
// meanwhile: a hard link made and the part removed, or on Windows (no hard
// links on FAT) a move that refuses an existing name.
static int _publish(const char* part, const char* target) {
#ifdef _WIN32
    if (MoveFileExW(hostWide(part).c_str(), hostWide(target).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
                                                                                          : EIO;
    return -1;
#else
    return ::link(part, target);
#endif
}

// The folder's host path, its missing parts made beneath the card.
static bool _folder(const CliCard& card, const std::string& cardDir, std::string* host,
                    std::string* error) {
    if (cardDir.empty() || cardDir[0] != '/') {
        *error = "'" + cardDir + "' is not a folder on the card such as /roms";
        return false;
    }
    std::string at;
    size_t start = 1;
    while (start <= cardDir.size()) {
        size_t end = cardDir.find('/', start);
        if (end == std::string::npos) end = cardDir.size();
        const std::string part = cardDir.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            *error = "'" + cardDir + "' is not a folder on the card such as /roms";
            return false;
        }
        const std::string parent = cliHostPath(card, at.empty() ? "/" : at);
        at += "/" + part;
        struct stat st;
        const std::string here = parent + (parent.size() && parent.back() == '/' ? "" : "/") + part;
        if (parent.empty() || (::lstat(here.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
            *error = at + " on the card is not a folder";
            return false;
        }
        if (::lstat(here.c_str(), &st) != 0 && ::mkdir(here.c_str(), 0777) != 0) {
            *error = "cannot make the folder " + at + " on the card: " + strerror(errno);
            return false;
        }
    }
    *host = cliHostPath(card, at.empty() ? "/" : at);
    if (host->empty()) {
        *error = "'" + cardDir + "' is not a folder on the card";
        return false;
    }
    return true;
}

// Reads the source in chunks: `next` fills a buffer and returns its length,
// 0 at the end, -1 on a failure.
using Source = std::function<long(char*, size_t)>;

static bool _sameBytes(const std::string& path, Source next) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<char> a(CHUNK), b(CHUNK);
    bool same = true;
    for (;;) {
        const long got = next(a.data(), CHUNK);
        const size_t have = got > 0 ? fread(b.data(), 1, (size_t)got, f) : 0;
        if (got < 0 || (got > 0 && (have != (size_t)got || memcmp(a.data(), b.data(), have)))) {
            same = false;
            break;
        }
        if (got == 0) {
            same = fread(b.data(), 1, 1, f) == 0;
            break;
        }
    }
    fclose(f);
    return same;
}

static bool _write(const CliCard& card, const std::string& name, unsigned long long size,
                   const std::function<Source()>& open, const std::string& cardDir,
                   std::string* cardPath, std::string* error, bool* alreadyThere) {
    if (alreadyThere) *alreadyThere = false;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        *error = "'" + name + "' is not a file name";
        return false;
    }
    std::string folder;
    if (!_folder(card, cardDir, &folder, error)) return false;
    const std::string shownDir = cardDir.size() > 1 && cardDir.back() == '/'
                                     ? cardDir.substr(0, cardDir.size() - 1)
                                     : cardDir;
    *cardPath = (shownDir == "/" ? "" : shownDir) + "/" + name;
    const std::string target = folder + "/" + name;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && (unsigned long long)st.st_size == size &&
            _sameBytes(target, open())) {
            if (alreadyThere) *alreadyThere = true;
            return true;
        }
        *error = "a different file " + cliPathText(*cardPath) +
                 " is already on the card; nothing was copied";
        return false;
    }
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) == 0 &&
        (unsigned long long)fs.f_bavail * fs.f_frsize < size) {
        *error = "the card has not room for " + cliPathText(*cardPath) + "; nothing was copied";
        return false;
    }
    const std::string part = folder + "/." + name + ".brindlewick-part";
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *error = "cannot write in " + cliPathText(shownDir) + " on the card: " + strerror(errno);
        return false;
    }
    Source next = open();
    std::vector<char> buffer(CHUNK);
    bool written = true;
    int cause = 0;
    for (long got; written && (got = next(buffer.data(), CHUNK)) != 0;) {
        if (got < 0) {
            written = false;
            cause = errno;
            break;
        }
        for (long at = 0; at < got;) {
            const ssize_t n = ::write(fd, buffer.data() + at, (size_t)(got - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = false;
                cause = errno;
                break;
            }
            at += n;
        }
    }
    if (written && ::fsync(fd) != 0) written = false, cause = errno;
    if (::close(fd) != 0 && written) written = false, cause = errno;
    // link() never replaces a file that came meanwhile.
    if (written && _publish(part.c_str(), target.c_str()) != 0) written = false, cause = errno;
    ::unlink(part.c_str());
    if (!written) {
        *error = "cannot copy " + cliPathText(*cardPath) + " onto the card: " + strerror(cause) +
                 "; nothing was left there";
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool cliCopyOntoCard(const CliCard& card, const std::string& hostFile, const std::string& cardDir,
                     std::string* cardPath, std::string* error, bool* alreadyThere) {
    struct stat st;
    if (::stat(hostFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "'" + hostFile + "' is not a file";
        return false;
    }
#ifdef _WIN32
    const size_t slash = hostFile.find_last_of("/\\:");  // C:\games\x.nds, C:x.nds
#else
    const size_t slash = hostFile.rfind('/');
#endif
    const std::string name = slash == std::string::npos ? hostFile : hostFile.substr(slash + 1);
    auto open = [hostFile]() -> Source {
        auto f = std::shared_ptr<FILE>(fopen(hostFile.c_str(), "rb"), [](FILE* f) {
            if (f) fclose(f);
        });
        return [f](char* to, size_t size) -> long {
            if (!f) return -1;
            const size_t got = fread(to, 1, size, f.get());
            return got == 0 && ferror(f.get()) ? -1 : (long)got;
        };
    };
    return _write(card, name, (unsigned long long)st.st_size, open, cardDir, cardPath, error,
                  alreadyThere);
}

bool cliWriteOntoCard(const CliCard& card, const std::string& bytes, const std::string& name,
                      const std::string& cardDir, std::string* cardPath, std::string* error,
                      bool* alreadyThere) {
    auto open = [&bytes]() -> Source {
        auto at = std::make_shared<size_t>(0);
        return [&bytes, at](char* to, size_t size) -> long {
            const size_t n = std::min(size, bytes.size() - *at);
            memcpy(to, bytes.data() + *at, n);
            *at += n;
            return (long)n;
        };
    };
    return _write(card, name, bytes.size(), open, cardDir, cardPath, error, alreadyThere);
}

CardUpload::~CardUpload() {
    drop();
}

void CardUpload::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!part_.empty()) ::unlink(part_.c_str());
    part_.clear();
}

bool CardUpload::begin(const CliCard& card, const std::string& cardDir, const std::string& name,
                       unsigned long long size, std::string* error) {
    drop();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name[0] == '.') {
        *error = "'" + cliPathText(name) + "' is not a file name for a game";
        return false;
    }
    if (!_folder(card, cardDir, &folder_, error)) return false;
    const std::string shownDir = cardDir.size() > 1 && cardDir.back() == '/'
                                     ? cardDir.substr(0, cardDir.size() - 1)
                                     : cardDir;
    const std::string prefix = shownDir == "/" ? "" : shownDir;
    cardPath_ = prefix + "/" + name;
    target_ = folder_ + "/" + name;
    struct stat st;
    if (::lstat(target_.c_str(), &st) == 0) {
        *error = cliPathText(cardPath_) + " is already on the card; nothing was copied";
        return false;
    }
    struct statvfs fs;
    if (::statvfs(folder_.c_str(), &fs) == 0 &&
        (unsigned long long)fs.f_bavail * fs.f_frsize < size) {
        *error = "the card has not room for " + cliPathText(cardPath_) + "; nothing was copied";
        return false;
    }
    const std::string partName = "." + name + ".brindlewick-part";
    part_ = folder_ + "/" + partName;
    partCard_ = prefix + "/" + partName;
    ::unlink(part_.c_str());
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        *error = "cannot write in " + cliPathText(shownDir) + " on the card: " + strerror(errno);
        part_.clear();
        return false;
    }
    size_ = size;
    received_ = 0;
    return true;
}

bool CardUpload::append(unsigned long long offset, const std::string& bytes, std::string* error) {
    if (fd_ < 0 || offset != received_ || received_ + bytes.size() > size_) {
        *error = "these bytes do not follow what came before";
        return false;
    }
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "cannot write " + cliPathText(cardPath_) + ": " + strerror(errno);
            drop();
            return false;
        }
        at += (size_t)n;
    }
    received_ += bytes.size();
    return true;
}

bool CardUpload::commit(std::string* cardPath, std::string* error) {
    if (fd_ < 0 || !whole()) {
        *error = "the game has not all come";
        return false;
    }
    bool written = ::fsync(fd_) == 0;
    int cause = errno;
    if (::close(fd_) != 0 && written) written = false, cause = errno;
    fd_ = -1;
    if (written && _publish(part_.c_str(), target_.c_str()) != 0) written = false, cause = errno;
    drop();
    if (!written) {
        *error = "cannot copy " + cliPathText(cardPath_) + " onto the card: " + strerror(cause) +
                 "; nothing was left there";
        return false;
    }
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    *cardPath = cardPath_;
    return true;
}

std::string cliInstallRefusal(const CliCard& card, const std::string& devicePath,
                              const BannerOverride* banner) {
    return cliRefusalText(card, devicePath, installRefusal(devicePath.c_str(), !card.dsi, banner));
}

std::string cliRefusalText(const CliCard& card, const std::string& devicePath, OutcomeCause cause) {
    if (cause == CAUSE_NONE) return "";
    const FlowStart flow = {card.dsi ? FLOW_INSTALL_TITLE : FLOW_INSTALL_FORWARDER,
                            card.dsi ? CARD_SD : CARD_FLASHCARD, devicePath.c_str()};
    return flowReasonText(flow, Outcome{OUTCOME_FAILED, cause});
}
