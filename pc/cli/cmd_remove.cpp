// remove: one installed title or flashcard forwarder, with the system's own
// report of the deletion.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "card_command.h"
#include "cli.h"
#include "host.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "rom.h"
#include "shown.h"
#include "storage.h"
#include "titles.h"

static const char* const REMOVE_HELP =
    "Usage: brindlewick-cli remove (--sd DIR TITLEID | --fat DIR NAME) [--yes]\n"
    "\n"
    "Removes one title from the system memory on the SD card, or one forwarder\n"
    "from /forwarders on a flashcard, reporting every file as it goes. TITLEID is\n"
    "the title ID as list shows it (00030004/41424344, 0003000441424344 or\n"
    "/title/00030004/41424344), of one of the home-menu categories; NAME is the\n"
    "forwarder's file name. Nothing else on the card can be removed.\n"
    "\n"
    "  --yes   remove without asking first (needed when standard input is not a\n"
    "          terminal)\n";

static bool _confirmed(CliIo& io, const CliCard& card, const std::string& path) {
    const std::string image = card.device() + path + (card.dsi ? "/content/00000000.app" : "");
    sNDSBannerExt* banner = getRomBanner(image.c_str());
    char title[NDS_TITLE_OUT_SIZE] = {};
    if (banner) getGameTitle(banner, title, false);
    free(banner);
    fprintf(io.out, "Remove %s%s%s%s? [y/N] ", cliPathText(path).c_str(), title[0] ? " (" : "",
            cliPrintable(title).c_str(), title[0] ? ")" : "");
    fflush(io.out);
    char answer[64];
    return fgets(answer, sizeof(answer), io.in) && (answer[0] == 'y' || answer[0] == 'Y');
}

int cliRemove(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error, path;
    if (!cliParse(argv, {{"--sd", true}, {"--fat", true}, {"--yes", false}, {"--help", false}},
                  &args, &error))
        return cliUsage(io, "remove", error);
    if (args.has("--help")) return fputs(REMOVE_HELP, io.out), CLI_OK;
    CliCard card;
    if (!cliCardFrom(args, &card, &error)) return cliUsage(io, "remove", error);
    if (args.words.size() != 1)
        return cliUsage(io, "remove", card.dsi ? "name one TITLEID" : "name one forwarder");
    if (!cliRemovalPath(card, args.words[0], &path, &error)) return cliUsage(io, "remove", error);
    if (!args.has("--yes") && !io.askable)
        return cliUsage(io, "remove", "--yes is needed when standard input is not a terminal");
    CardLock lock;
    if (!cliLockCard(io, "remove", card, &lock)) return CLI_FAILED;
    if (!cliStartHost(card, 1)) return cliFail(io, "remove", "cannot use " + card.directory);
    if (!cliRemovable(card, path, &error) || !cliRemovalWritable(card, path, &error))
        return cliFail(io, "remove", error);
    if (!args.has("--yes") && !_confirmed(io, card, path)) return CLI_FAILED;
    bool removed;
    {
        CliLog log(io.out, io.colour);
        CliFrontend frontend(log, CLI_ANSWER_NO, io);
        removed = cliRemoveFromCard(frontend.record(), card, path);
    }
    return removed ? CLI_OK : CLI_FAILED;
}
