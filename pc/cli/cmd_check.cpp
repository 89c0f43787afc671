// check: what would keep the card's forwarders from showing or starting.
#include <stdlib.h>
#include <string.h>

#include <map>

#include "cli.h"
#include "card_command.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"
#include "icon.h"
#include "maketmd.h"
#include "rom.h"
#include "storage.h"

static const char* const CHECK_HELP =
    "Usage: brindlewick-cli check (--sd DIR | --fat DIR) [--template FILE | --program FILE]\n"
    "                             [--json]\n"
    "\n"
    "Looks for what keeps forwarders from showing on the home menu or from\n"
    "starting their game: more titles than the home menu's 39 slots; for every\n"
    "title, a directory name that is not its content's title ID, a missing or\n"
    "wrong title.tmd (520 bytes naming the same ID, with the content's size and\n"
    "SHA-1), header and banner CRCs that do not hold; forwarders whose game is\n"
    "no longer on the card, and two forwarders that start the same game. On a\n"
    "flashcard (--fat) the forwarders under /forwarders are checked. One line per\n"
    "problem says what to do.\n"
    "\n"
    "  --template FILE the template the forwarders were built from (install\n"
    "                  --template), in place of the program image's\n"
    "  --program FILE  the program image whose templates tell Brindlewick's\n"
    "                  forwarders apart (default: the card's own, else the\n"
    "                  installed one)\n"
    "  --json          one JSON document instead of text\n"
    "\n"
    "Exit status 0 only when nothing is wrong.\n";

using CheckProblems = std::vector<CliProblem>;

static void _printProblems(CliIo& io, const CheckProblems& problems) {
    for (const CliProblem& p : problems)
        fprintf(io.out, "%s: %s; %s.\n", cliPathText(p.where).c_str(),
                cliPathText(p.problem).c_str(), p.action.c_str());
    if (problems.empty())
        fprintf(io.out, "No problems found.\n");
    else
        fprintf(io.out, "%zu problem%s found.\n", problems.size(), problems.size() == 1 ? "" : "s");
}

static void _printJson(CliIo& io, const CliCard& card, size_t titles,
                       const CheckProblems& problems) {
    CliJson json(io.out);
    json.beginObject();
    if (card.dsi) {
        json.beginObject("slots");
        json.number("used", getMenuSlots() - getMenuSlotsFree());
        json.number("total", getMenuSlots());
        json.endObject();
    }
    json.number(card.dsi ? "titles" : "forwarders", (long long)titles);
    json.beginArray("problems");
    for (const CliProblem& p : problems) {
        json.beginObject();
        json.path("where", p.where);
        json.path("problem", p.problem);
        json.path("action", p.action);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    json.finish();
}

int cliCheck(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    CliCard card;
    std::string templatePath;
    int status = CLI_OK;
    if (!cliStartCardCommand(argv, io, "check", CHECK_HELP, &args, &card, &templatePath, &status))
        return status;
    const std::vector<CliTitle> titles = cliReadTitles(card, templatePath);
    const CheckProblems problems = cliFindProblems(card, titles);
    const int free = card.dsi ? getMenuSlotsFree() : 0;
    if (args.has("--json")) {
        _printJson(io, card, titles.size(), problems);
    } else {
        if (card.dsi)
            fprintf(io.out, "Home menu: %d of %d slots used.\n", getMenuSlots() - free,
                    getMenuSlots());
        _printProblems(io, problems);
    }
    return problems.empty() ? CLI_OK : CLI_FAILED;
}
