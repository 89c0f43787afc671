// What the commands that work on a card share: the card's lock, and the card
// opened with its template.
#include <errno.h>
#include <string.h>

#include "card_command.h"
#include "install.h"

bool cliLockCard(CliIo& io, const std::string& command, const CliCard& card, CardLock* lock) {
    switch (lock->take(card.directory)) {
        case CARD_LOCK_TAKEN:
            return true;
        case CARD_LOCK_BUSY:
            cliFail(io, command, "'" + card.directory + "' " + cardBusyText);
            return false;
        default:
            cliFail(io, command, "cannot use " + card.directory + ": " + strerror(errno));
            return false;
    }
}

// Starts the host on the card and mounts the program image; the template
// path is empty (after a warning) when there is none.
bool cliOpenCard(CliIo& io, const char* command, const CliArgs& args, CliCard* card,
                 std::string* templatePath, int* status) {
    std::string error, program;
    if (!cliCardFrom(args, card, &error)) {
        *status = cliUsage(io, command, error);
        return false;
    }
    if (args.has("--template") && args.has("--program")) {
        *status = cliUsage(io, command, "give --template or --program, not both");
        return false;
    }
    if (args.has("--template") && !cliCheckTemplate(args.value("--template"), !card->dsi, &error)) {
        *status = cliFail(io, command, error);
        return false;
    }
    if (!cliStartHost(*card, 1)) {
        *status = cliFail(io, command, "cannot use " + card->directory);
        return false;
    }
    if (args.has("--template")) {
        cliServeTemplate(args.value("--template"), !card->dsi);
        *templatePath = card->dsi ? SDCARD_TEMPLATE : FLASHCARD_TEMPLATE;
    } else if (cliMountProgram(args.value("--program"), *card, &program, &error)) {
        *templatePath = card->dsi ? SDCARD_TEMPLATE : FLASHCARD_TEMPLATE;
    } else {
        cliFail(io, command, error + "; forwarders cannot be told from other titles");
        templatePath->clear();
    }
    return true;
}

bool cliStartCardCommand(const std::vector<std::string>& argv, CliIo& io, const char* command,
                         const char* help, CliArgs* args, CliCard* card,
                         std::string* templatePath, int* status) {
    std::string error;
    if (!cliParse(argv,
                  {{"--sd", true},
                   {"--fat", true},
                   {"--template", true},
                   {"--program", true},
                   {"--json", false},
                   {"--help", false}},
                  args, &error)) {
        *status = cliUsage(io, command, error);
        return false;
    }
    if (args->has("--help")) {
        fputs(help, io.out);
        *status = CLI_OK;
        return false;
    }
    if (!args->words.empty()) {
        *status = cliUsage(io, command, "takes no arguments");
        return false;
    }
    return cliOpenCard(io, command, *args, card, templatePath, status);
}
