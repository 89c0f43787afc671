// The commands and their dispatch.
#include "cli.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "card_command.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"

static const char* const CLI_HELP =
    "Usage: brindlewick-cli COMMAND [OPTION...] [ARGUMENT...]\n"
    "\n"
    "Brindlewick's own modules on a PC, for a mounted SD card or flashcard.\n"
    "\n"
    "  info IMAGE...                     what a game image holds, and what is\n"
    "                                    wrong with it\n"
    "  make IMAGE --for sd|flashcard --path PATH -o OUT\n"
    "                                    the forwarder an installation would\n"
    "                                    build, written to OUT\n"
    "  install (--sd DIR | --fat DIR --ds) [--randomize] [--yes | --no]\n"
    "          [--again] [--template FILE] [--copy-to DIR] GAME...\n"
    "                                    install forwarders, one game after another;\n"
    "                                    games elsewhere on the PC are copied on first\n"
    "  list (--sd DIR | --fat DIR)       the installed titles or forwarders\n"
    "  check (--sd DIR | --fat DIR)      why forwarders would not show or start\n"
    "  remove (--sd DIR TITLEID | --fat DIR NAME) [--yes]\n"
    "                                    remove one title or forwarder\n"
    "  slots (--sd DIR | --fat DIR)      free home-menu slots and space\n"
    "  serve (--sd DIR | --fat DIR) [--port N] [--open]\n"
    "                                    a page for the card in a browser on\n"
    "                                    this computer\n"
    "\n"
    "make and install take --title TEXT, --title-for LANG=TEXT, --icon IMAGE and\n"
    "--banner FILE: a forwarder's own title, icon or banner.\n"
    "\n"
    "--sd DIR is the DSi's SD card, with the system memory that Orrisfirm keeps\n"
    "on it; --fat DIR is a flashcard, used in DS mode. Every command has --help;\n"
    "info, list, check and slots take --json. Bad use gives exit status 64.\n"
    "\n"
    "  --color=WHEN    colours and the icon: auto (on a terminal, unless NO_COLOR\n"
    "                  is set and not empty; the default), always or never.\n"
    "                  It may stand anywhere before \"--\".\n"
    "  --version       the program's version.\n";

struct CliCommand {
    const char* name;
    int (*run)(const std::vector<std::string>& args, CliIo& io);
};

static const CliCommand COMMANDS[] = {
    {"info", cliInfo},   {"make", cliMake},     {"install", cliInstall}, {"list", cliList},
    {"check", cliCheck}, {"remove", cliRemove}, {"slots", cliSlots},     {"serve", cliServe},
};

// --color=WHEN or --color WHEN, wherever it stands before "--", taken out
// of the line; without it, NO_COLOR (set and not empty) turns colours off.
static bool _colourOption(std::vector<std::string>* args, CliIo& io, std::string* error) {
    std::string when = "auto";
    for (size_t i = 0; i < args->size() && (*args)[i] != "--";) {
        const std::string& arg = (*args)[i];
        if (arg != "--color" && arg.rfind("--color=", 0) != 0) {
            i++;
            continue;
        }
        size_t taken = 1;
        if (arg == "--color") {
            if (i + 1 >= args->size()) return *error = "--color needs auto, always or never", false;
            when = (*args)[i + 1];
            taken = 2;
        } else {
            when = arg.substr(strlen("--color="));
        }
        if (when != "auto" && when != "always" && when != "never")
            return *error = "--color takes auto, always or never", false;
        args->erase(args->begin() + (long)i, args->begin() + (long)(i + taken));
    }
    const char* noColour = getenv("NO_COLOR");
    if (when == "always")
        io.colour = true;
    else if (when == "never" || (noColour && *noColour))
        io.colour = false;
    return true;
}

int cliMain(const std::vector<std::string>& given, CliIo& io) {
    std::vector<std::string> args = given;
    std::string error;
    if (!_colourOption(&args, io, &error)) return cliUsage(io, "", error);
    if (args.empty()) return cliUsage(io, "", "name a command");
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") return fputs(CLI_HELP, io.out), CLI_OK;
    if (name == "--version")
        return fprintf(io.out, "brindlewick-cli %s\n", BRINDLEWICK_VERSION), CLI_OK;
    static bool seeded = false;
    if (!seeded) srand((unsigned)time(nullptr) ^ (unsigned)getpid());
    seeded = true;
    for (const CliCommand& command : COMMANDS) {
        if (name != command.name) continue;
        const int status = command.run(std::vector<std::string>(args.begin() + 1, args.end()), io);
        cliStopHost();
        return status;
    }
    std::vector<std::string> names = {"--help", "--version", "--color"};
    if (name.rfind("-", 0) == 0) {
        const std::string option = name.substr(0, name.find('='));
        const std::string suggestion = cliSuggestion(option, names);
        return cliUsage(io, "",
                        "unknown option '" + option + "'" +
                            (suggestion.empty() ? "" : "; did you mean " + suggestion + "?"));
    }
    names.clear();
    for (const CliCommand& command : COMMANDS) names.push_back(command.name);
    const std::string suggestion = cliSuggestion(name, names);
    return cliUsage(io, "",
                    "unknown command '" + name + "'" +
                        (suggestion.empty() ? "" : "; did you mean " + suggestion + "?"));
}
