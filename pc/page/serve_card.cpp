// What the page shows of a card, read through the system's own readers and
// the command line's listing and check.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>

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
            item["title"] = banner ? serveBannerTitle(*banner, language) : cliPrintable(title.title);
            item["icon"] = banner != nullptr && romBannerCrcCount(banner->version) > 0;
            free(banner);
        }
        if (title.ours) item["target"] = cliPathText(title.target);
        ServeJson found = ServeJson::array();
        for (const CliProblem& problem : problems)
            if (_concerns(problem, title.cardPath))
                found.push_back({{"problem", cliPathText(problem.problem)},
                                 {"action", problem.action}});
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

// The installer's own verdict: an image it refuses has no Install.
static void _refusal(const std::string& device, const CliCard& card, ServeJson* item) {
    const std::string refusal = cliInstallRefusal(card, device);
    (*item)["refusal"] = refusal.empty() ? ServeJson(nullptr) : ServeJson(refusal);
    (*item)["installable"] = refusal.empty();
}

// Names as a person sorts them: case aside, then byte order.
static bool _byName(const std::string& a, const std::string& b) {
    const int folded = strcasecmp(a.c_str(), b.c_str());
    return folded ? folded < 0 : a < b;
}

// What an installation on this card would make of the image, in the order it
// meets it.
static void _describeImage(const CliCard& card, const std::string& path, int language,
                           ServeJson* item) {
    const std::string device = card.device() + path;
    const unsigned long long size = getRomSize(device.c_str());
    (*item)["size"] = size;
    (*item)["sizeText"] = cliBytes(size);
    ServeJson problems = ServeJson::array();
    tDSiHeader* h = getRomHeader(device.c_str());
    if (!h || size < NDS_HEADER_SIZE) {
        free(h);
        problems.push_back("it is cut short: no whole header");
        (*item)["problems"] = problems;
        (*item)["icon"] = false;
        _refusal(device, card, item);
        return;
    }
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
    free(h);
    sNDSBannerExt* banner = offset && offset < size ? getRomBannerPart(device.c_str()) : nullptr;
    bool icon = false;
    if (offset == 0) {
        problems.push_back("it has no banner, so no icon or title");
    } else if (!banner) {
        problems.push_back("its banner lies past the end of the file, so an installation "
                           "refuses it");
    } else {
        sNDSBannerExt* whole = getRomBanner(device.c_str());
        if (!whole)
            problems.push_back("its banner is cut short by the end of the file, so an "
                               "installation refuses it");
        free(whole);
        const int crcs = romBannerCrcCount(banner->version);
        icon = crcs > 0;
        (*item)["title"] = serveBannerTitle(*banner, language);
        if (crcs == 0) problems.push_back("its banner has a version the home menu does not know");
        // The installation tests the one CRC of the banner's own version.
        for (int i = 0; i < crcs; i++) {
            if (banner->crc[i] == romBannerCRC16(banner, i)) continue;
            const bool tested = card.dsi && banner->version != NDS_BANNER_VER_DSi && i == crcs - 1;
            problems.push_back("banner CRC " + std::to_string(i) + " does not hold" +
                               (tested ? ", so an installation refuses it" : ""));
        }
    }
    free(banner);
    (*item)["icon"] = icon;
    (*item)["problems"] = problems;
    _refusal(device, card, item);
}

bool serveCardFolder(const CliCard& card, const std::string& path, int language,
                     const CliStartedGames& started, const std::string& program, ServeJson* out) {
    const std::string host = cliHostPath(card, path);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_directory(host, ec)) return false;
    std::vector<std::string> folders, images;
    for (const auto& entry : std::filesystem::directory_iterator(host, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string child = (path == "/" ? "" : path) + "/" + name;
        // Names that resolve nowhere on the card (links out of it) are left out.
        const std::string resolved = cliHostPath(card, child);
        if (resolved.empty()) continue;
        if (std::filesystem::is_directory(resolved, ec))
            folders.push_back(name);
        else if (_isImageName(name) && std::filesystem::is_regular_file(resolved, ec) &&
                 card.device() + child != program && !cliIsProgramPath(child))
            images.push_back(name);
    }
    std::sort(folders.begin(), folders.end(), _byName);
    std::sort(images.begin(), images.end(), _byName);
    ServeJson folderList = ServeJson::array(), imageList = ServeJson::array();
    const std::string prefix = path == "/" ? "" : path;
    for (const std::string& name : folders)
        folderList.push_back({{"name", cliPathText(name)}, {"path", cliPathText(prefix + "/" + name)}});
    for (const std::string& name : images) {
        ServeJson item = {{"name", cliPathText(name)}, {"path", cliPathText(prefix + "/" + name)}};
        _describeImage(card, prefix + "/" + name, language, &item);
        const auto by = started.find(prefix + "/" + name);
        item["startedBy"] = by == started.end() ? ServeJson(nullptr) : ServeJson(cliPathText(by->second));
        imageList.push_back(item);
    }
    ServeJson languages = ServeJson::array();
    for (const char* name : LANGUAGE_NAMES) languages.push_back(name);
    *out = {{"path", cliPathText(path)},
            {"folders", folderList},
            {"images", imageList},
            {"languages", languages}};
    return true;
}

bool serveCardIcon(const CliCard& card, const std::string& path, std::string* png) {
    const std::string device = card.device() + path;
    if (cliHostPath(card, path).empty() || !fileExists(device.c_str())) return false;
    tNDSHeader* h = getRomHeaderNDS(device.c_str());
    const bool hasBanner = h && h->bannerOffset != 0 && h->bannerOffset < getRomSize(device.c_str());
    free(h);
    sNDSBannerExt* banner = hasBanner ? getRomBannerPart(device.c_str()) : nullptr;
    bool made = false;
    if (banner && romBannerCrcCount(banner->version) > 0) {
        CliIcon icon;
        cliDecodeIcon(banner->icon, banner->palette, &icon);
        made = cliPngBytes(icon, png);
    }
    free(banner);
    return made;
}
