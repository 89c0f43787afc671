// The installed titles and flashcard forwarders of a card, read through the
// system's own listing and readers.
#include "installed.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <filesystem>

#include "install.h"
#include "problems.h"
#include "repair.h"
#include "rom.h"
#include "storage.h"

static const char* const FORWARDERS_DIR = "/forwarders";

static void _collect(const char* category, const char* name, void* context) {
    auto* titles = static_cast<std::vector<CliTitle>*>(context);
    CliTitle title;
    title.category = category;
    title.name = name;
    title.cardPath = "/title/" + title.category + "/" + title.name;
    title.imagePath = title.cardPath + "/content/00000000.app";
    titles->push_back(title);
}

// The forwarders are the plain files of /forwarders, in name order: not a
// link, a FIFO or a directory.
static std::vector<CliTitle> _forwarders(const CliCard& card) {
    std::vector<CliTitle> titles;
    const std::string dir = cliHostPath(card, FORWARDERS_DIR);
    std::error_code ec;
    if (dir.empty()) return titles;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        CliTitle title;
        title.name = entry.path().filename().string();
        title.cardPath = std::string(FORWARDERS_DIR) + "/" + title.name;
        title.imagePath = title.cardPath;
        titles.push_back(title);
    }
    std::sort(titles.begin(), titles.end(),
              [](const CliTitle& a, const CliTitle& b) { return a.name < b.name; });
    return titles;
}

static void _readImage(CliTitle* title, const CliCard& card, const std::string& templatePath) {
    const std::string path = card.device() + title->imagePath;
    title->haveImage = fileExists(path.c_str());
    if (!title->haveImage) return;
    title->size = getRomSize(path.c_str());
    tDSiHeader* h = getRomHeader(path.c_str());
    if (h && title->size >= NDS_HEADER_SIZE) {
        title->headerRead = true;
        title->gameCode.assign(h->ndshdr.gameCode, sizeof(h->ndshdr.gameCode));
        title->tidHigh = h->tid_high;
        title->tidLow = h->tid_low;
    }
    free(h);
    sNDSBannerExt* banner = getRomBanner(path.c_str());
    char text[NDS_TITLE_OUT_SIZE] = {};
    if (banner && getGameTitle(banner, text, false)) title->title = text;
    free(banner);
    char target[SDCARD_PATH_LENGTH] = {};
    if (!templatePath.empty() &&
        readForwarderPath(path.c_str(), templatePath.c_str(), !card.dsi, target)) {
        title->ours = true;
        title->target = target;
    }
}

std::vector<CliTitle> cliReadTitles(const CliCard& card, const std::string& templatePath) {
    std::vector<CliTitle> titles;
    if (card.dsi)
        forEachTitle(_collect, &titles);
    else
        titles = _forwarders(card);
    for (CliTitle& title : titles) _readImage(&title, card, templatePath);
    return titles;
}

static bool (*caseFoldingProbe)(const std::string& directory) = nullptr;

void cliSetCaseFoldingProbe(bool (*probe)(const std::string& directory)) {
    caseFoldingProbe = probe;
}

static const long EXFAT_MAGIC = 0x2011BAB0;

bool cliCardFoldsCase(const CliCard& card) {
    if (caseFoldingProbe) return caseFoldingProbe(card.directory);
#ifdef _WIN32
    // FAT, exFAT and NTFS as Windows mounts them: names differ by more than case.
    return true;
#else
    struct statfs fs;
    if (statfs(card.directory.c_str(), &fs) == 0 &&
        (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == EXFAT_MAGIC))
        return true;
    // Another filesystem may fold a folder's names: the first name of the
    // card's own with a letter in it, looked up in the other case.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(card.directory, ec)) {
        const std::string name = entry.path().filename().string();
        std::string other = name;
        for (char& c : other)
            c = islower((unsigned char)c) ? (char)toupper((unsigned char)c)
                                          : (char)tolower((unsigned char)c);
        if (other == name) continue;
        struct stat one, two;
        const std::string dir = card.directory + "/";
        if (lstat((dir + name).c_str(), &one) != 0) continue;
        return lstat((dir + other).c_str(), &two) == 0 && one.st_ino == two.st_ino &&
               one.st_dev == two.st_dev;
    }
    return false;
#endif
}

std::string cliSameFileKey(const std::string& cardPath, bool folds) {
    if (!folds) return cardPath;
    std::string key = cardPath;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return key;
}

void CliStartedGames::add(const std::string& cardPath, const std::string& id) {
    byGame.emplace(cliSameFileKey(cardPath, folds), id);
}

const std::string* CliStartedGames::find(const std::string& cardPath) const {
    const auto found = byGame.find(cliSameFileKey(cardPath, folds));
    return found == byGame.end() ? nullptr : &found->second;
}

CliStartedGames cliStartedGames(const CliCard& card, const std::vector<CliTitle>& titles) {
    CliStartedGames started;
    started.folds = cliCardFoldsCase(card);
    const std::vector<CliBroken> broken = cliBrokenTitles(titles, cliFindProblems(card, titles));
    for (const CliTitle& title : titles) {
        bool isBroken = false;
        for (const CliBroken& one : broken) isBroken |= one.title.cardPath == title.cardPath;
        if (!title.ours || isBroken) continue;
        const std::string id =
            title.category.empty() ? title.cardPath : title.category + "/" + title.name;
        started.add(title.target, id);
    }
    return started;
}

std::string cliAlreadyStarts(const CliStartedGames& started, const std::string& cardPath) {
    const std::string* found = started.find(cardPath);
    return found ? *found + " already starts it" : "";
}
