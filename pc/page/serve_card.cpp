// What the page shows of a card, read through the system's own readers and
// the command line's listing and check.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include "wide.h"
#endif
#include "build_options.h"
#include "copy_in.h"
#include "install.h"
#include "serve.h"
#include "storage.h"

static const char* const LANGUAGE_NAMES[NDS_BANNER_LANGUAGES] = {
    "Japanese", "English", "French", "German", "Italian", "Spanish", "Chinese", "Korean"};
enum { ENGLISH_SLOT = 1, BANNER_TITLES_START = 0x240, BANNER_TITLE_BYTES = 0x100 };

// The browser's own rule: a plain substring test in these cases.
static const char* const IMAGE_EXTENSIONS[] = {
    ".nds", ".ids", ".app", ".dsi", ".NDS", ".APP", ".DSI", ".IDS",
};

bool serveCardPath(const std::string& text, std::string* path) {
    if (text.empty() || text[0] != '/') return false;
    std::string folded;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7F) return false;
        folded += "/" + part;
    }
    *path = folded.empty() ? "/" : folded;
    return true;
}

// ---------------------------------------------------------------------------
// Text

static void _utf8(std::string* out, u32 code) {
    if (code < 0x80) {
        *out += (char)code;
    } else if (code < 0x800) {
        *out += (char)(0xC0 | code >> 6);
        *out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += (char)(0xE0 | code >> 12);
        *out += (char)(0x80 | ((code >> 6) & 0x3F));
        *out += (char)(0x80 | (code & 0x3F));
    } else {
        *out += (char)(0xF0 | code >> 18);
        *out += (char)(0x80 | ((code >> 12) & 0x3F));
        *out += (char)(0x80 | ((code >> 6) & 0x3F));
        *out += (char)(0x80 | (code & 0x3F));
    }
}

// UTF-16 units up to the first 0, lone surrogates and control characters
// but the newline as U+FFFD.
static std::string _titleText(const u16* units) {
    std::string out;
    for (int i = 0; i < NDS_BANNER_TITLE_UNITS && units[i]; i++) {
        u32 code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < NDS_BANNER_TITLE_UNITS &&
            units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        } else if ((code < 0x20 && code != '\n') || (code >= 0x7F && code < 0xA0)) {
            code = 0xFFFD;
        }
        _utf8(&out, code);
    }
    return out;
}

static int _titleSlots(u16 version) {
    const u32 length = romBannerLength(version);
    if (length <= BANNER_TITLES_START) return 0;
    return std::min((int)((length - BANNER_TITLES_START) / BANNER_TITLE_BYTES),
                    (int)NDS_BANNER_LANGUAGES);
}

std::string serveBannerTitle(const sNDSBannerExt& banner, int language) {
    const int slots = _titleSlots(banner.version);
    std::string text;
    if (language >= 0 && language < slots) text = _titleText(banner.titles[language]);
    if (text.empty()) text = _titleText(banner.titles[ENGLISH_SLOT]);
    return text;
}

// A header field as the console shows it, as UTF-8.
static std::string _field(const char* bytes, size_t size) {
    return cliPrintable(std::string(bytes, strnlen(bytes, size)));
}

// ---------------------------------------------------------------------------
// The card at a glance

static ServeJson _space(unsigned long long free, unsigned long long total) {
    return {{"free", free},
            {"total", total},
            {"freeText", cliBytes(free)},
            {"totalText", cliBytes(total)},
            {"freeBlocks", free / STORAGE_BLOCK_SIZE},
            {"totalBlocks", total / STORAGE_BLOCK_SIZE}};
}

ServeJson serveCardSummary(const CliCard& card) {
    ServeJson summary = {{"kind", card.dsi ? "sd" : "fat"},
                         {"directory", cliPathText(card.directory)},
                         {"card", _space(getSDCardFree(), getSDCardSize())}};
    if (card.dsi) {
        summary["homeMenu"] = {{"free", getMenuSlotsFree()}, {"total", getMenuSlots()}};
        summary["systemMemory"] = _space(getDsiFree(), getDsiSize());
    }
    return summary;
}

// ---------------------------------------------------------------------------
// Installed titles and forwarders

static bool _concerns(const CliProblem& problem, const std::string& cardPath) {
    if (problem.titles.empty()) return problem.where == cardPath;
    return std::find(problem.titles.begin(), problem.titles.end(), cardPath) !=
           problem.titles.end();
}

ServeJson serveCardTitles(const CliCard& card, const std::string& templatePath, int language) {
    const std::vector<CliTitle> titles = cliReadTitles(card, templatePath);
    const std::vector<CliProblem> problems = cliFindProblems(card, titles);
    ServeJson list = ServeJson::array();
    for (const CliTitle& title : titles) {
        ServeJson item = {{"path", cliPathText(title.cardPath)},
                          {"name", cliPathText(title.name)},
                          {"content", title.haveImage},
                          {"known", !templatePath.empty()},
                          {"ours", title.ours}};
        if (!title.category.empty()) item["titleId"] = title.category + title.name;
        if (title.haveImage) {
            item["image"] = cliPathText(title.imagePath);
            item["size"] = title.size;
            item["sizeText"] = cliBytes(title.size);
            item["gameCode"] = cliPrintable(title.gameCode);
            sNDSBannerExt* banner = getRomBanner((card.device() + title.imagePath).c_str());
            item["title"] =
                banner ? serveBannerTitle(*banner, language) : cliPrintable(title.title);
            item["icon"] = banner != nullptr && romBannerCrcCount(banner->version) > 0;
            free(banner);
        }
        if (title.ours) item["target"] = cliPathText(title.target);
        ServeJson found = ServeJson::array();
        for (const CliProblem& problem : problems)
            if (_concerns(problem, title.cardPath))
                found.push_back(
                    {{"problem", cliPathText(problem.problem)}, {"action", problem.action}});
        item["problems"] = found;
        list.push_back(item);
    }
    ServeJson card_problems = ServeJson::array();
    for (const CliProblem& problem : problems)
        if (problem.where == "home menu")
            card_problems.push_back({{"problem", problem.problem}, {"action", problem.action}});
    return {{"titles", list}, {"cardProblems", card_problems}};
}

// ---------------------------------------------------------------------------
// Folders of game images

static bool _isImageName(const std::string& name) {
    for (const char* extension : IMAGE_EXTENSIONS)
        if (name.find(extension) != std::string::npos) return true;
    return false;
}

// The installer's own verdict on what the listing read of the image: an
// image it refuses has no Install.
static OutcomeCause _refusal(const CliCard& card, const std::string& device,
                             const tDSiHeader* header, const sNDSBannerExt* banner,
                             RomBannerStatus status, ServeJson* item) {
    const OutcomeCause cause = installRefusalOf(header, banner, status, !card.dsi);
    const std::string refusal = cliRefusalText(card, device, cause);
    (*item)["refusal"] = refusal.empty() ? ServeJson(nullptr) : ServeJson(refusal);
    (*item)["installable"] = refusal.empty();
    return cause;
}

// Names as a person sorts them: case aside, then byte order.
static bool _byName(const std::string& a, const std::string& b) {
    const int folded = strcasecmp(a.c_str(), b.c_str());
    return folded ? folded < 0 : a < b;
}

// An image as one open file: its length, header and banner record, read
// as the ROM reader reads them (a short file leaves the rest zero).
struct OpenedImage {
    bool opened = false;
    unsigned long long size = 0;  // as the console tells it: a signed 32-bit position
    long long end = 0;            // where the file ends
    bool headerRead = false;
    tDSiHeader header = {};
};

static bool _readAt(int fd, long long at, void* record, size_t size) {
    memset(record, 0, size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, (char*)record + got, size - got, (off_t)(at + (long long)got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += (size_t)n;
    }
    return true;
}

// The file at `fd`, which must be a regular file.
static void _openedImage(int fd, OpenedImage* image) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    image->opened = true;
    image->end = (long long)st.st_size;
    image->size = (unsigned long long)(long long)(s32)st.st_size;
    image->headerRead = _readAt(fd, 0, &image->header, sizeof(image->header));
}

// getRomBannerPart and getRomBanner of the open image: `part` when the
// offset lies inside the file, `whole` too when the whole banner does.
static sNDSBannerExt* _bannerPart(int fd, const OpenedImage& image, bool* whole) {
    *whole = false;
    const u32 offset = image.header.ndshdr.bannerOffset;
    if (!image.headerRead || offset == 0 || (long long)offset >= image.end) return nullptr;
    sNDSBannerExt* banner = (sNDSBannerExt*)calloc(1, sizeof(sNDSBannerExt));
    if (!banner || !_readAt(fd, offset, banner, sizeof(*banner))) {
        free(banner);
        return nullptr;
    }
    u32 length = romBannerLength(banner->version);
    if (length == 0) length = NDS_BANNER_SIZE_ORIGINAL;
    *whole = (unsigned long long)offset + length <= (unsigned long long)image.end;
    return banner;
}

// What an installation on this card would make of the image, in the order it
// meets it; the image is opened once.
static void _describeImage(const CliCard& card, const std::string& device, int fd, int language,
                           ServeJson* item) {
    OpenedImage image;
    _openedImage(fd, &image);
    const unsigned long long size = image.size;
    (*item)["size"] = size;
    (*item)["sizeText"] = cliBytes(size);
    ServeJson problems = ServeJson::array();
    if (!image.opened || !image.headerRead || size < NDS_HEADER_SIZE) {
        problems.push_back("it is cut short: no whole header");
        (*item)["problems"] = problems;
        (*item)["icon"] = false;
        _refusal(card, device, nullptr, nullptr, ROM_BANNER_UNREADABLE, item);
        return;
    }
    const tDSiHeader* h = &image.header;
    (*item)["gameCode"] = _field(h->ndshdr.gameCode, sizeof(h->ndshdr.gameCode));
    (*item)["label"] = _field(h->ndshdr.gameTitle, sizeof(h->ndshdr.gameTitle));
    if (h->ndshdr.unitCode & 0x02) (*item)["titleId"] = cliHex8(h->tid_high) + cliHex8(h->tid_low);
    const bool dsiware = card.dsi && installLooksLikeDSiWare(h);
    (*item)["dsiware"] = dsiware;
    if (romHeaderCRC16(&h->ndshdr) != h->ndshdr.headerCRC16)
        problems.push_back("its header CRC does not hold, so an installation refuses it");
    if (dsiware)
        problems.push_back(
            "it is a DSiWare title: an installation asks whether to install it anyway");
    const u32 offset = h->ndshdr.bannerOffset;
    bool whole = false;
    sNDSBannerExt* banner = offset && offset < size ? _bannerPart(fd, image, &whole) : nullptr;
    bool icon = false;
    if (offset == 0) {
        problems.push_back("it has no banner, so no icon or title");
    } else if (!banner) {
        problems.push_back(
            "its banner lies past the end of the file, so an installation "
            "refuses it");
    } else {
        if (!whole)
            problems.push_back(
                "its banner is cut short by the end of the file, so an "
                "installation refuses it");
    }
    const RomBannerStatus status = offset == 0       ? ROM_BANNER_NONE
                                   : banner && whole ? ROM_BANNER_READ
                                                     : ROM_BANNER_UNREADABLE;
    const OutcomeCause cause = _refusal(card, device, h, banner, status, item);
    if (banner) {
        const int crcs = romBannerCrcCount(banner->version);
        icon = crcs > 0;
        (*item)["title"] = serveBannerTitle(*banner, language);
        if (crcs == 0) problems.push_back("its banner has a version the home menu does not know");
        // The installation tests the one CRC of the banner's own version:
        // when it read the banner and let it pass, that one holds.
        const bool passed = status == ROM_BANNER_READ && cause == CAUSE_NONE;
        for (int i = 0; i < crcs; i++) {
            const bool tested = card.dsi && banner->version != NDS_BANNER_VER_DSi && i == crcs - 1;
            if ((tested && passed) || banner->crc[i] == romBannerCRC16(banner, i)) continue;
            problems.push_back("banner CRC " + std::to_string(i) + " does not hold" +
                               (tested ? ", so an installation refuses it" : ""));
        }
    }
    free(banner);
    (*item)["icon"] = icon;
    (*item)["problems"] = problems;
}

namespace {

// A listing of one folder: its folders and images by name. The last one is
// kept while the folder's directory stays as it was (and settled: a change
// in the same tick of the clock would leave its times alone), so the page's
// next piece of a large folder does not read the directory again.
struct FolderListing {
    std::string host;
    std::string program;  // the program image left out of `images`
    bool kept = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified = {}, changed = {};
    std::vector<std::string> folders, images;
};

std::mutex keptListingLock;
std::shared_ptr<const FolderListing> keptListing;

constexpr long long SETTLED_NS = 3'000'000'000LL;

long long _ns(const struct timespec& t) {
    return (long long)t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

#ifdef _WIN32
// Windows' stat has whole seconds, and no folder opens as a descriptor: a
// folder is known by its host path there (fd -1).
struct timespec _modifiedOf(const struct stat& st) {
    return {st.st_mtime, 0};
}
struct timespec _changedOf(const struct stat& st) {
    return {st.st_ctime, 0};
}
#else
struct timespec _modifiedOf(const struct stat& st) {
    return st.st_mtim;
}
struct timespec _changedOf(const struct stat& st) {
    return st.st_ctim;
}
#endif

int _folderStat(int fd, const std::string& host, struct stat* st) {
    return fd >= 0 ? fstat(fd, st) : stat(host.c_str(), st);
}

bool _sameState(const FolderListing& listing, const struct stat& st) {
    return listing.device == st.st_dev && listing.inode == st.st_ino &&
           _ns(listing.modified) == _ns(_modifiedOf(st)) &&
           _ns(listing.changed) == _ns(_changedOf(st));
}

}  // namespace

// The folder's entries, through its open directory `fd`: a folder or a
// regular image file is known by its type; a link, or a name of no type,
// counts as what it leads to on the card, and is left out when it leads off it.
// The program image itself is never offered for installation.
static std::shared_ptr<const FolderListing> _listFolder(const CliCard& card,
                                                        const std::string& path,
                                                        const std::string& host,
                                                        const std::string& program, int fd) {
    struct stat st;
    if (_folderStat(fd, host, &st) != 0) return nullptr;
    {
        std::lock_guard<std::mutex> hold(keptListingLock);
        if (keptListing && keptListing->host == host && keptListing->program == program &&
            _sameState(*keptListing, st))
            return keptListing;
    }
#ifdef _WIN32
    DIR* dir = opendir(host.c_str());
    if (!dir) return nullptr;
#else
    int listed = dup(fd);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0) close(listed);
        return nullptr;
    }
#endif
    auto listing = std::make_shared<FolderListing>();
    listing->host = host;
    listing->program = program;
    listing->device = st.st_dev;
    listing->inode = st.st_ino;
    listing->modified = _modifiedOf(st);
    listing->changed = _changedOf(st);
    const std::string prefix = path == "/" ? "" : path;
    std::error_code ec;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR) {
            listing->folders.push_back(name);
        } else if (entry->d_type == DT_REG) {
            if (_isImageName(name)) listing->images.push_back(name);
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            const std::string resolved = cliHostPath(card, prefix + "/" + name);
            if (resolved.empty()) continue;
            if (std::filesystem::is_directory(resolved, ec))
                listing->folders.push_back(name);
            else if (_isImageName(name) && std::filesystem::is_regular_file(resolved, ec))
                listing->images.push_back(name);
        }
    }
    closedir(dir);
    std::erase_if(listing->images, [&](const std::string& name) {
        const std::string child = prefix + "/" + name;
        return card.device() + child == program || cliIsProgramPath(child);
    });
    std::sort(listing->folders.begin(), listing->folders.end(), _byName);
    std::sort(listing->images.begin(), listing->images.end(), _byName);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const bool settled =
        _ns(_modifiedOf(st)) < _ns(now) - SETTLED_NS && _ns(_changedOf(st)) < _ns(now) - SETTLED_NS;
    struct stat after;
    if (settled && _folderStat(fd, host, &after) == 0 && _sameState(*listing, after)) {
        listing->kept = true;
        std::lock_guard<std::mutex> hold(keptListingLock);
        keptListing = listing;
    }
    return listing;
}

// An entry of the folder, opened beneath it as the system opens a file: no
// link followed (a link is no file to it), never waiting on a FIFO.
static int _openImage(int folder, const std::string& host, const std::string& name) {
#ifdef _WIN32
    (void)folder;
    return _wopen(hostWide(host + "\\" + name).c_str(), O_RDONLY | O_BINARY);
#else
    (void)host;
    return openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#endif
}

// ---------------------------------------------------------------------------
// The "already started" marks of a listing: read once for it and kept while
// nothing of what they are read from changes (the titles or forwarders, the
// program image whose template tells ours) and the page writes nothing.

namespace {

std::atomic<unsigned> cardWrites{0};

struct KeptStarted {
    std::shared_ptr<const FolderListing> listing;  // whose marks these are
    unsigned writes = 0;
    std::string state;  // of what they were read from
    std::shared_ptr<const CliStartedGames> started;
};

std::mutex keptStartedLock;
KeptStarted keptStarted;

// Where the marks' entries are read beneath: a directory's descriptor, or on
// Windows, where no folder opens as one, its host path ("" for none: names
// are whole paths then).
struct Beneath {
    int fd = -1;
    std::string path;
};

#ifdef _WIN32
const Beneath TOP = {-1, ""};

int _statBeneath(const Beneath& at, const char* name, struct stat* st) {
    return stat((at.path.empty() ? std::string(name) : at.path + "\\" + name).c_str(), st);
}
#else
const Beneath TOP = {AT_FDCWD, ""};

int _statBeneath(const Beneath& at, const char* name, struct stat* st) {
    return fstatat(at.fd, name, st, AT_SYMLINK_NOFOLLOW);
}
#endif

// One entry's state, as a replacement, a write or a rename changes it;
// `newest` gets its latest time. True for a directory.
bool _entryState(const Beneath& at, const char* name, std::string* state, long long* newest) {
    struct stat st;
    struct {
        unsigned long long device, inode, size;
        long long modified, changed;
        unsigned long long mode;  // no padding: the record is compared as bytes
    } record = {};
    if (_statBeneath(at, name, &st) == 0) {
        record = {(unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino,
                  (unsigned long long)st.st_size,
                  _ns(_modifiedOf(st)),
                  _ns(_changedOf(st)),
                  (unsigned long long)st.st_mode};
        *newest = std::max(*newest, std::max(record.modified, record.changed));
    }
    state->append(name);
    state->push_back('\0');
    state->append((const char*)&record, sizeof(record));
    return S_ISDIR((mode_t)record.mode);
}

// The names in the directory `name` beneath `at`, and where to read beneath it
// (closed by the caller).
Beneath _names(const Beneath& at, const char* name, std::vector<std::string>* names) {
#ifdef _WIN32
    Beneath inside = {-1, at.path.empty() ? std::string(name) : at.path + "\\" + name};
    DIR* dir = opendir(inside.path.c_str());
#else
    Beneath inside = {
        openat(at.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), ""};
    const int listed = inside.fd >= 0 ? dup(inside.fd) : -1;
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir && listed >= 0) close(listed);
#endif
    if (!dir) return inside;
    while (struct dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    closedir(dir);
    return inside;
}

void _closeBeneath(const Beneath& at) {
    if (at.fd >= 0) close(at.fd);
}

// What the marks are read from: each title directory under /title with its
// content, image and title.tmd (the system-memory card), or /forwarders and
// its files (the flashcard), and the program image.
std::string _titlesState(const CliCard& card, const std::string& program, long long* newest) {
    std::string state;
    const size_t colon = program.find(':');
    const std::string image = colon == std::string::npos ? ""
                              : program.compare(0, colon + 1, card.device()) == 0
                                  ? cliHostPath(card, program.substr(colon + 1))
                                  : program.substr(colon + 1);
    if (!image.empty()) _entryState(TOP, image.c_str(), &state, newest);
    const std::string top = cliHostPath(card, card.dsi ? "/title" : "/forwarders");
    state += "|";
    if (top.empty() || !_entryState(TOP, top.c_str(), &state, newest)) return state;
    std::vector<std::string> kinds;
    const Beneath inTop = _names(TOP, top.c_str(), &kinds);
    for (const std::string& kind : kinds) {
        if (!_entryState(inTop, kind.c_str(), &state, newest) || !card.dsi) continue;
        std::vector<std::string> titles;
        const Beneath inKind = _names(inTop, kind.c_str(), &titles);
        for (const std::string& title : titles) {
            if (!_entryState(inKind, title.c_str(), &state, newest)) continue;
            for (const char* part : {"/content", "/content/00000000.app", "/content/title.tmd"})
                _entryState(inKind, (title + part).c_str(), &state, newest);
        }
        _closeBeneath(inKind);
    }
    _closeBeneath(inTop);
    return state;
}

}  // namespace

void serveCardWritten() {
    cardWrites++;
}

static std::shared_ptr<const CliStartedGames> _startedFor(
    const CliCard& card, const std::shared_ptr<const FolderListing>& listing,
    const std::string& program, const std::function<CliStartedGames()>& readStarted) {
    const unsigned writes = cardWrites.load();
    long long newest = 0;
    const std::string state = _titlesState(card, program, &newest);
    {
        std::lock_guard<std::mutex> hold(keptStartedLock);
        if (keptStarted.started && keptStarted.listing == listing && keptStarted.writes == writes &&
            keptStarted.state == state)
            return keptStarted.started;
    }
    auto started = std::make_shared<const CliStartedGames>(readStarted());
    // Kept only when what they came from is settled and stayed as it was
    // while they were read.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long after = 0;
    if (listing->kept && newest < _ns(now) - SETTLED_NS &&
        _titlesState(card, program, &after) == state && cardWrites.load() == writes) {
        std::lock_guard<std::mutex> hold(keptStartedLock);
        keptStarted = {listing, writes, state, started};
    }
    return started;
}

bool serveCardFolder(const CliCard& card, const std::string& path, int language,
                     const std::function<CliStartedGames()>& readStarted,
                     const std::string& program, size_t from, size_t count, ServeJson* out) {
    const std::string host = cliHostPath(card, path);
    if (host.empty()) return false;
#ifdef _WIN32
    struct stat folder;
    if (stat(host.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
    int fd = -1;
#else
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
#endif
    std::shared_ptr<const FolderListing> listing = _listFolder(card, path, host, program, fd);
    if (!listing) {
        if (fd >= 0) close(fd);
        return false;
    }
    const std::vector<std::string>& images = listing->images;
    const std::string prefix = path == "/" ? "" : path;
    std::shared_ptr<const CliStartedGames> started;
    // One sequence, folders first: the piece asked for is [from, from + count).
    const size_t folders = listing->folders.size(), total = folders + images.size();
    const size_t first = std::min(from, total);
    const size_t last = count > total - first ? total : first + count;
    ServeJson folderList = ServeJson::array(), imageList = ServeJson::array();
    for (size_t i = first; i < last; i++) {
        const std::string& name = i < folders ? listing->folders[i] : images[i - folders];
        const std::string child = prefix + "/" + name;
        if (i < folders) {
            folderList.push_back({{"name", cliPathText(name)}, {"path", cliPathText(child)}});
            continue;
        }
        ServeJson item = {{"name", cliPathText(name)}, {"path", cliPathText(child)}};
        int image = _openImage(fd, host, name);
        _describeImage(card, card.device() + child, image, language, &item);
        if (image >= 0) close(image);
        if (!started) started = _startedFor(card, listing, program, readStarted);
        const std::string* by = started->find(child);
        item["startedBy"] = by ? ServeJson(cliPathText(*by)) : ServeJson(nullptr);
        imageList.push_back(std::move(item));
    }
    if (fd >= 0) close(fd);
    ServeJson languages = ServeJson::array();
    for (const char* name : LANGUAGE_NAMES) languages.push_back(name);
    *out = {{"path", cliPathText(path)},
            {"folders", folderList},
            {"images", imageList},
            {"from", first},
            {"folderCount", folders},
            {"imageCount", images.size()},
            {"total", total},
            {"languages", languages}};
    return true;
}

bool serveCardIcon(const CliCard& card, const std::string& path, std::string* png) {
    FILE* file = cliOpenCardFile(card, path);
    if (!file) return false;
    const int fd = fileno(file);
    OpenedImage image;
    _openedImage(fd, &image);
    bool whole = false;
    const u32 offset = image.header.ndshdr.bannerOffset;
    sNDSBannerExt* banner = image.headerRead && offset != 0 && offset < image.size
                                ? _bannerPart(fd, image, &whole)
                                : nullptr;
    fclose(file);
    bool made = false;
    if (banner && romBannerCrcCount(banner->version) > 0) {
        CliIcon icon;
        cliDecodeIcon(banner->icon, banner->palette, &icon);
        made = cliPngBytes(icon, png);
    }
    free(banner);
    return made;
}
