// What check finds: what would keep the card's forwarders from showing or
// starting.
#include "problems.h"

#include <stdlib.h>
#include <string.h>

#include <map>

#include "maketmd.h"
#include "rom.h"
#include "shown.h"
#include "storage.h"

using CheckProblems = std::vector<CliProblem>;

static const char* const REINSTALL = "install the game again";

static const int ID_DIGITS = 8;

static bool _isTitleIdName(const std::string& name) {
    if (name.size() != ID_DIGITS) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

static u32 _bigEndian32(const u8* at) {
    return (u32)at[0] << 24 | (u32)at[1] << 16 | (u32)at[2] << 8 | at[3];
}

// The image's header and banner CRCs.
static void _checkCrcs(const CliCard& card, const CliTitle& title, CheckProblems* problems) {
    const std::string path = card.device() + title.imagePath;
    tDSiHeader* h = getRomHeader(path.c_str());
    if (h && romHeaderCRC16(&h->ndshdr) != h->ndshdr.headerCRC16)
        problems->push_back(
            {title.cardPath, "the header CRC of its image does not hold", REINSTALL});
    free(h);
    RomBannerStatus status;
    sNDSBannerExt* banner = getRomBannerStatus(path.c_str(), &status);
    if (status != ROM_BANNER_READ)
        problems->push_back({title.cardPath,
                             status == ROM_BANNER_NONE
                                 ? "its image has no banner, so no icon or title shows"
                                 : "its banner does not lie wholly inside its image",
                             REINSTALL,
                             {},
                             false,
                             status != ROM_BANNER_NONE});
    const int crcs = banner ? romBannerCrcCount(banner->version) : 0;
    if (banner && crcs == 0)
        problems->push_back(
            {title.cardPath, "its banner has no version the home menu knows", REINSTALL});
    for (int i = 0; i < crcs; i++)
        if (banner->crc[i] != romBannerCRC16(banner, i))
            problems->push_back({title.cardPath,
                                 "banner CRC " + std::to_string(i) +
                                     " does not hold, so its icon and title may not show",
                                 REINSTALL});
    free(banner);
}

// title.tmd against what the metadata writer makes of the content now.
static void _checkMetadata(const CliCard& card, const CliTitle& title, CheckProblems* problems) {
    const std::string where = title.cardPath;
    FILE* tmdFile = cliOpenCardFile(card, title.cardPath + "/content/title.tmd");
    if (!tmdFile) return problems->push_back({where, "content/title.tmd is missing", REINSTALL});
    u8 tmd[TMD_SIZE + 1] = {};
    const size_t size = fread(tmd, 1, sizeof(tmd), tmdFile);
    fclose(tmdFile);
    if (size != TMD_SIZE)
        return problems->push_back({where,
                                    "content/title.tmd has " +
                                        std::string(size > TMD_SIZE ? "more" : "fewer") + " than " +
                                        std::to_string(TMD_SIZE) + " bytes",
                                    REINSTALL});
    const std::string named = cliHex8(_bigEndian32(tmd + TMD_TITLE_ID_HIGH)) + "/" +
                              cliHex8(_bigEndian32(tmd + TMD_TITLE_ID_LOW));
    if (named != title.category + "/" + title.name)
        problems->push_back({where, "content/title.tmd names the title " + named, REINSTALL});
    u8 expected[TMD_SIZE] = {};
    FILE* app = cliOpenCardFile(card, title.imagePath);
    if (!app) return;
    tmd_create(expected, app);
    fclose(app);
    if (memcmp(tmd + TMD_CONTENT_SIZE, expected + TMD_CONTENT_SIZE, 8) != 0)
        problems->push_back(
            {where, "content/title.tmd gives a size other than its image's", REINSTALL});
    else if (memcmp(tmd + TMD_CONTENT_SHA1, expected + TMD_CONTENT_SHA1, TMD_SHA1_SIZE) != 0)
        problems->push_back(
            {where, "content/title.tmd gives a SHA-1 other than its image's", REINSTALL});
}

static void _checkTitle(const CliCard& card, const CliTitle& title, CheckProblems* problems) {
    const std::string where = title.cardPath;
    if (!_isTitleIdName(title.name))
        return problems->push_back(
            {where, "the directory's name is not a title ID, yet it takes a home-menu slot",
             "remove it"});
    if (!title.haveImage)
        return problems->push_back(
            {where,
             "content/00000000.app is missing, yet the title takes a home-menu slot",
             "remove the title, or install the game again",
             {},
             false,
             true});
    if (!title.headerRead)
        return problems->push_back({where,
                                    "content/00000000.app is no ROM image",
                                    "remove the title, or install the game again",
                                    {},
                                    false,
                                    true});
    const std::string id = cliHex8(title.tidHigh) + "/" + cliHex8(title.tidLow);
    if (id != title.category + "/" + title.name)
        problems->push_back(
            {where,
             "its image's header gives the title ID " + id + ", so the home menu does not show it",
             REINSTALL});
    _checkCrcs(card, title, problems);
    _checkMetadata(card, title, problems);
}

static void _checkForwarder(const CliCard& card, const CliTitle& title, CheckProblems* problems) {
    if (!title.haveImage || !title.headerRead)
        return problems->push_back(
            {title.cardPath, "it is no ROM image", "remove it", {}, false, true});
    _checkCrcs(card, title, problems);
}

// Brindlewick's forwarders: their games still there, and one forwarder a game.
static void _checkTargets(const CliCard& card, const std::vector<CliTitle>& titles,
                          CheckProblems* problems) {
    // By the file each starts: on a card that folds case, /roms/a.nds and
    // /ROMS/A.NDS are one.
    const bool folds = cliCardFoldsCase(card);
    std::map<std::string, std::vector<std::string>> byTarget;
    std::map<std::string, std::string> shownTarget;
    for (const CliTitle& title : titles) {
        if (!title.ours) continue;
        const std::string key = cliSameFileKey(title.target, folds);
        byTarget[key].push_back(title.cardPath);
        shownTarget.emplace(key, title.target);
        if (!fileExists((card.device() + title.target).c_str()))
            problems->push_back({title.cardPath,
                                 "its game " + title.target + " is not on the card",
                                 "put the game back there, or remove the forwarder",
                                 {},
                                 true});
    }
    for (const auto& [key, paths] : byTarget) {
        if (paths.size() < 2) continue;
        const std::string& target = shownTarget[key];
        std::string all;
        for (size_t i = 0; i < paths.size(); i++)
            all += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i];
        problems->push_back(
            {all, std::string(paths.size() == 2 ? "both" : "all") + " start " + target,
             paths.size() == 2 ? "remove one of them" : "remove all but one", paths});
    }
}

CheckProblems cliFindProblems(const CliCard& card, const std::vector<CliTitle>& titles) {
    CheckProblems problems;
    const int free = card.dsi ? getMenuSlotsFree() : 0;
    if (free < 0)
        problems.push_back({"home menu",
                            std::to_string(getMenuSlots() - free) + " titles for " +
                                std::to_string(getMenuSlots()) + " slots, so some do not show",
                            "remove " + std::to_string(-free) + " of them"});
    for (const CliTitle& title : titles)
        card.dsi ? _checkTitle(card, title, &problems) : _checkForwarder(card, title, &problems);
    _checkTargets(card, titles, &problems);
    return problems;
}
