// check: what would keep the card's forwarders from showing or starting.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>

#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "install.h"
#include "json.h"
#include "log.h"
#include "maketmd.h"
#include "problems.h"
#include "removal.h"
#include "repair.h"
#include "rom.h"
#include "shown.h"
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
    "  --repair        repair what can be repaired: a title or forwarder of\n"
    "                  Brindlewick's is built again from the game it starts,\n"
    "                  under its own title ID; one whose game is gone, and a\n"
    "                  title whose image does not read (it starts nothing), is\n"
    "                  removed; the rest is listed as left alone\n"
    "  --yes           with --repair, without asking first (needed when\n"
    "                  standard input is not a terminal)\n"
    "\n"
    "Exit status 0 only when nothing is wrong (with --repair: when nothing is\n"
    "left wrong).\n";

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

// "Remove PATH (WHY)? [y/N]", or yes without asking.
static bool _removalAgreed(CliIo& io, bool yes, const std::string& path, const std::string& why) {
    fprintf(io.out, "Remove %s (%s)?", cliPathText(path).c_str(), cliPathText(why).c_str());
    if (yes) return fputs(" yes\n", io.out), true;
    fputs(" [y/N] ", io.out);
    fflush(io.out);
    char answer[64];
    return fgets(answer, sizeof(answer), io.in) && (answer[0] == 'y' || answer[0] == 'Y');
}

// check --repair: each broken title built again from its game or removed,
// then what is left said.
static int _repair(CliIo& io, const CliArgs& args, const CliCard& card,
                   const std::string& templatePath) {
    const bool yes = args.has("--yes");
    if (templatePath.empty())
        return cliFail(io, "check",
                       "without the templates no title can be told ours; nothing was repaired");
    if (access(card.directory.c_str(), W_OK) != 0)
        return cliFail(io, "check",
                       "'" + card.directory + "' cannot be changed: " + strerror(errno) +
                           "; nothing was repaired");
    CardLock lock;
    if (!cliLockCard(io, "check", card, &lock)) return CLI_FAILED;
    const std::vector<CliTitle> titles = cliReadTitles(card, templatePath);
    const CheckProblems problems = cliFindProblems(card, titles);
    std::vector<CliBroken> broken = cliBrokenTitles(titles, problems);
    int repaired = 0, removed = 0, failed = 0;
    auto remove = [&](const CliTitle& title, const std::string& why) {
        std::string error;
        if (!cliRemovable(card, title.cardPath, &error) ||
            !cliRemovalWritable(card, title.cardPath, &error)) {
            cliFail(io, "check", error);
            return (void)failed++;
        }
        if (!_removalAgreed(io, yes, title.cardPath, why)) return (void)failed++;
        bool done;
        {
            CliLog log(io.out, io.colour);
            CliFrontend frontend(log, CLI_ANSWER_NO, io);
            done = cliRemoveFromCard(frontend.record(), card, title.cardPath);
        }
        if (done) {
            fprintf(io.out, "Removed %s\n", cliPathText(title.cardPath).c_str());
            removed++;
        } else {
            failed++;
        }
    };
    for (const CliBroken& one : broken) {
        fputc('\n', io.out);
        const std::string game = one.title.target;
        if (one.startsNothing) {
            remove(one.title, "its image does not read, so it starts nothing");
            continue;
        }
        if (!fileExists((card.device() + game).c_str())) {
            remove(one.title, "its game " + game + " is not on the card");
            continue;
        }
        fprintf(io.out, "Repairing %s from %s\n", cliPathText(one.id).c_str(),
                cliPathText(game).c_str());
        const bool randomize = cliPrepareRepair(card, one, game);
        bool installed;
        {
            CliLog log(io.out, io.colour);
            CliFrontend frontend(log, yes ? CLI_ANSWER_YES : CLI_ANSWER_ASK, io);
            frontend.nameDevice(card.device(), card.directory);
            installed = installConfirmed(frontend.record(), game.c_str(), randomize) &&
                        frontend.outcome().kind == OUTCOME_INSTALLED;
        }
        installWantIdentity(0);
        if (installed) {
            fprintf(io.out, "Repaired %s\n", cliPathText(one.id).c_str());
            repaired++;
        } else {
            failed++;
        }
    }
    // Forwarders whose game is gone, and otherwise whole.
    for (const CliProblem& problem : problems) {
        if (!problem.gameGone) continue;
        bool handled = false;
        for (const CliBroken& one : broken) handled |= one.title.cardPath == problem.where;
        if (handled) continue;
        for (const CliTitle& title : titles)
            if (title.cardPath == problem.where) {
                fputc('\n', io.out);
                remove(title, problem.problem);
            }
    }
    // What is left is not for a repair to decide.
    const std::vector<CliTitle> after = cliReadTitles(card, templatePath);
    const CheckProblems left = cliFindProblems(card, after);
    fputc('\n', io.out);
    for (const CliProblem& p : left)
        fprintf(io.out, "Left alone: %s: %s; %s.\n", cliPathText(p.where).c_str(),
                cliPathText(p.problem).c_str(), p.action.c_str());
    fprintf(io.out, "%d repaired, %d removed, %zu problem%s left\n", repaired, removed, left.size(),
            left.size() == 1 ? "" : "s");
    return left.empty() && failed == 0 ? CLI_OK : CLI_FAILED;
}

int cliCheck(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    CliCard card;
    std::string templatePath;
    int status = CLI_OK;
    if (!cliStartCardCommand(argv, io, "check", CHECK_HELP, &args, &card, &templatePath, &status,
                             {{"--repair", false}, {"--yes", false}}))
        return status;
    if (args.has("--yes") && !args.has("--repair"))
        return cliUsage(io, "check", "--yes goes with --repair");
    if (args.has("--repair") && args.has("--json"))
        return cliUsage(io, "check", "--repair prints text, not --json");
    if (args.has("--repair") && !args.has("--yes") && !io.askable)
        return cliUsage(io, "check", "--yes is needed when standard input is not a terminal");
    if (args.has("--repair")) return _repair(io, args, card, templatePath);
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
