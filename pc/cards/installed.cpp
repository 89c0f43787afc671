// The installed titles and flashcard forwarders of a card, read through the
// system's own listing and readers.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include "installed.h"
#include "install.h"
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

CliStartedGames cliStartedGames(const std::vector<CliTitle>& titles) {
    CliStartedGames started;
    for (const CliTitle& title : titles) {
        if (!title.ours) continue;
        const std::string id =
            title.category.empty() ? title.cardPath : title.category + "/" + title.name;
        started.emplace(title.target, id);
    }
    return started;
}

std::string cliAlreadyStarts(const CliStartedGames& started, const std::string& cardPath) {
    const auto found = started.find(cardPath);
    return found == started.end() ? "" : found->second + " already starts it";
}
