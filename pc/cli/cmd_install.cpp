// install: the system's own installation flow, once for every game named.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "build_options.h"
#include "card_command.h"
#include "cli.h"
#include "copy_in.h"
#include "host.h"
#include "icon.h"
#include "install.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "repair.h"
#include "shown.h"
#include "storage.h"

static const char* const INSTALL_HELP =
    "Usage: brindlewick-cli install (--sd DIR | --fat DIR --ds) [--randomize]\n"
    "                               [--yes | --no] [--again]\n"
    "                               [--template FILE | --program FILE]\n"
    "                               [--copy-to DIR] [--title TEXT]\n"
    "                               [--title-for LANG=TEXT] [--icon IMAGE]\n"
    "                               [--banner FILE] GAME...\n"
    "\n"
    "Installs a forwarder for each GAME in turn with Brindlewick's own installation:\n"
    "into the system memory on the SD card (--sd), or under /forwarders on a\n"
    "flashcard (--fat, DS mode). A GAME is a path on the card, such as\n"
    "/roms/game.nds, a path to the file inside the card directory, or a file\n"
    "elsewhere on the PC, which is copied into the card's /roms (or --copy-to\n"
    "DIR) first; a different file of its name there is never replaced, and a\n"
    "game the installation refuses is not copied. Naming it\n"
    "is the answer to the console's first question; the flow's log follows, a\n"
    "No to one of its questions ends that GAME as declined, and a summary line\n"
    "(installed, skipped, declined, failed) ends the run. A GAME that a\n"
    "forwarder of Brindlewick's on the card already starts is skipped, with a\n"
    "line that says so.\n"
    "\n"
    "  --sd DIR        the SD card\n"
    "  --fat DIR       the flashcard; --ds may be given with it\n"
    "  --randomize     a fresh random game code and title ID (SD card only)\n"
    "  --yes, --no     the answer to every question of the flow; on a terminal\n"
    "                  without either, each question is asked\n"
    "  --again         install a GAME even when a forwarder already starts it\n"
    "  --template FILE the template to build from, as make takes it: the\n"
    "                  system-memory one with --sd, the flashcard one with --fat\n"
    "  --program FILE  the program image whose templates to use (default: the\n"
    "                  card's own Brindlewick.dsi or .nds, else the installed one)\n"
    "  --copy-to DIR   the folder on the card that games from elsewhere on the PC\n"
    "                  are copied into (default /roms); made when missing\n"
    "%s"
    "\n"
    "Exit status 0 only when every game was installed or already had its\n"
    "forwarder.\n";

// The card path of a GAME: a host file inside the card, or a card path.
static bool _cardPath(const CliCard& card, const std::string& game, std::string* path,
                      std::string* error) {
    struct stat st;
    if (::stat(game.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "a directory; name the game images in it";
        return false;
    }
    if (::stat(game.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = "not a file";
        return false;
    }
    if (::stat(game.c_str(), &st) == 0) {
        const std::string device = cliDevicePath(card, game);
        const std::string prefix = card.device();
        if (device.compare(0, prefix.size(), prefix) == 0) {
            *path = device.substr(prefix.size());
            return true;
        }
        // A file elsewhere on the PC, unless the same path names a card file.
        if (game[0] != '/' || !fileExists((card.device() + game).c_str())) {
            *path = "";
            *error = device;
            return false;
        }
    }
    if (game.empty() || game[0] != '/') {
        *error = "neither a file inside the card directory nor a path on the card";
        return false;
    }
    if (!fileExists((card.device() + game).c_str())) {
        const int openErrno = errno;
        const std::string host = cliHostPath(card, game);
        struct stat st;
        if (host.empty() || ::lstat(host.c_str(), &st) != 0)
            *error = "not on the card";
        else if (S_ISDIR(st.st_mode))
            *error = "a directory; name the game images in it";
        else if (!S_ISREG(st.st_mode))
            *error = "not a file";
        else
            *error = std::string("on the card, but it cannot be read: ") + strerror(openErrno);
        return false;
    }
    *path = game;
    return true;
}

struct InstallTally {
    int installed = 0;
    int skipped = 0;   // a forwarder already starts the game
    int declined = 0;  // a No ended the installation
    int failed = 0;
};

// A game from elsewhere on the PC, checked as the installation checks it,
// then copied into `folder` on the card.
static bool _copyIn(CliIo& io, const CliCard& card, const std::string& game,
                    const std::string& device, const std::string& folder,
                    const BannerOverride* banner, std::string* path) {
    std::string error;
    const std::string refusal = cliInstallRefusal(card, device, banner);
    if (!refusal.empty()) {
        cliFail(io, "install", game + ": " + refusal + " Nothing was copied.");
        return false;
    }
    bool there = false;
    if (!cliCopyOntoCard(card, game, folder, path, &error, &there)) {
        cliFail(io, "install", game + ": " + error);
        return false;
    }
    fprintf(io.out, there ? "%s is already on the card as %s\n" : "Copied %s to %s\n",
            cliPathText(game).c_str(), cliPathText(*path).c_str());
    return true;
}

static void _installOne(CliIo& io, const CliCard& card, const std::string& game, CliAnswer answer,
                        bool randomize, const std::string& folder, const BannerOverride* banner,
                        CliStartedGames* started, std::vector<CliBroken>* broken,
                        InstallTally* tally) {
    std::string path, error;
    if (!_cardPath(card, game, &path, &error)) {
        const bool elsewhere = path.empty() && error.rfind("host:", 0) == 0;
        if (!elsewhere) cliFail(io, "install", game + ": " + error);
        if (!elsewhere || !_copyIn(io, card, game, error, folder, banner, &path)) {
            tally->failed++;
            return;
        }
    }
    const CliBroken* repair = cliRepairFor(card, *broken, path);
    std::string repaired;
    if (repair) {
        repaired = repair->id;
        randomize = cliPrepareRepair(card, *repair, path) || (randomize && !card.dsi);
    }
    if (started && !repair) {
        const std::string starts = cliAlreadyStarts(*started, path);
        if (!starts.empty()) {
            fprintf(io.out, "Skipped %s: %s (--again installs it anyway)\n",
                    cliPathText(path).c_str(), cliPathText(starts).c_str());
            tally->skipped++;
            return;
        }
    }
    CliLog log(io.out, io.colour);
    CliFrontend frontend(log, answer, io);
    frontend.nameDevice(card.device(), card.directory);
    // The working copy's folder, when this run makes it and the copy fails,
    // is not left behind empty.
    const std::string work = card.directory + "/_nds";
    struct stat before;
    const bool workWasThere = ::lstat(work.c_str(), &before) == 0;
    const bool installed = installConfirmed(frontend.record(), path.c_str(), randomize, banner) &&
                           frontend.outcome().kind == OUTCOME_INSTALLED;
    installWantIdentity(0);
    if (!installed && !workWasThere) ::rmdir(work.c_str());
    if (installed && repair) {
        for (auto it = broken->begin(); it != broken->end(); ++it)
            if (it->id == repaired) {
                broken->erase(it);
                break;
            }
        fprintf(io.out, "Repaired %s\n", cliPathText(repaired).c_str());
    }
    if (installed) {
        tally->installed++;
        if (started) started->add(path, "the forwarder just installed");
    } else if (frontend.outcome().kind == OUTCOME_DECLINED) {
        tally->declined++;
    } else {
        tally->failed++;
    }
}

static bool _answer(const CliArgs& args, const CliIo& io, CliAnswer* answer, std::string* error) {
    if (args.has("--yes") && args.has("--no")) {
        *error = "give --yes or --no, not both";
        return false;
    }
    *answer = args.has("--yes")  ? CLI_ANSWER_YES
              : args.has("--no") ? CLI_ANSWER_NO
                                 : CLI_ANSWER_ASK;
    if (*answer == CLI_ANSWER_ASK && !io.askable) {
        *error = "--yes or --no is needed when standard input is not a terminal";
        return false;
    }
    return true;
}

int cliInstall(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error;
    std::vector<CliOption> known = {
        {"--sd", true},      {"--fat", true},     {"--ds", false},    {"--randomize", false},
        {"--yes", false},    {"--no", false},     {"--again", false}, {"--template", true},
        {"--program", true}, {"--copy-to", true}, {"--help", false}};
    known.insert(known.end(), CLI_OWN_BANNER_OPTIONS.begin(), CLI_OWN_BANNER_OPTIONS.end());
    if (!cliParse(argv, known, &args, &error)) return cliUsage(io, "install", error);
    if (args.has("--help")) return fprintf(io.out, INSTALL_HELP, CLI_OWN_BANNER_HELP), CLI_OK;
    CliCard card;
    CliAnswer answer;
    if (!cliCardFrom(args, &card, &error) || !_answer(args, io, &answer, &error))
        return cliUsage(io, "install", error);
    if (card.dsi && args.has("--ds")) return cliUsage(io, "install", "--ds goes with --fat");
    if (!card.dsi && args.has("--randomize"))
        return cliUsage(io, "install", "--randomize is for the SD card");
    if (args.words.empty()) return cliUsage(io, "install", "name at least one GAME");
    if (args.has("--template") && args.has("--program"))
        return cliUsage(io, "install", "give --template or --program, not both");
    if (args.has("--template") && !cliCheckTemplate(args.value("--template"), !card.dsi, &error))
        return cliFail(io, "install", error);
    std::string folder = args.has("--copy-to") ? args.value("--copy-to") : "/roms";
#ifdef _WIN32
    // A folder on the card, split on both separators as Windows takes them.
    for (char& c : folder)
        if (c == '\\') c = '/';
#endif
    if (folder.empty() || folder[0] != '/')
        return cliUsage(io, "install", "--copy-to takes a folder on the card, such as /roms");
    BannerOverride override;
    if (!cliOwnBanner(args, &override, &error)) return cliFail(io, "install", error);
    // A card mounted read-only fails at its first directory; say so first.
    if (access(card.directory.c_str(), W_OK) != 0)
        return cliFail(io, "install",
                       "'" + card.directory + "' cannot be changed: " + strerror(errno) +
                           "; nothing was installed");
    CardLock lock;
    if (!cliLockCard(io, "install", card, &lock)) return CLI_FAILED;
    if (!cliStartHost(card, 1)) return cliFail(io, "install", "cannot use " + card.directory);
    std::string program;
    if (args.has("--template"))
        cliServeTemplate(args.value("--template"), !card.dsi);
    else if (!cliMountProgram(args.value("--program"), card, &program, &error))
        return cliFail(io, "install", error);
    const std::vector<CliTitle> titles =
        cliReadTitles(card, card.dsi ? SDCARD_TEMPLATE : FLASHCARD_TEMPLATE);
    std::vector<CliBroken> broken = cliBrokenTitles(titles, cliFindProblems(card, titles));
    CliStartedGames started;
    if (!args.has("--again")) started = cliStartedGames(card, titles);
    InstallTally tally;
    const BannerOverride* banner = cliOverrideEmpty(override) ? nullptr : &override;
    for (size_t i = 0; i < args.words.size(); i++) {
        if (i) fputc('\n', io.out);
        _installOne(io, card, args.words[i], answer, args.has("--randomize"), folder, banner,
                    args.has("--again") ? nullptr : &started, &broken, &tally);
    }
    fprintf(io.out, "\n%d installed, %d skipped, %d declined, %d failed\n", tally.installed,
            tally.skipped, tally.declined, tally.failed);
    return tally.declined + tally.failed ? CLI_FAILED : CLI_OK;
}
