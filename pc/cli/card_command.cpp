// What the commands that work on a card share: the card's lock, and the card
// opened with its template.
#include "card_command.h"

#include <errno.h>
#include <string.h>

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
                         const char* help, CliArgs* args, CliCard* card, std::string* templatePath,
                         int* status, const std::vector<CliOption>& more) {
    std::string error;
    std::vector<CliOption> known = {{"--sd", true},      {"--fat", true},   {"--template", true},
                                    {"--program", true}, {"--json", false}, {"--help", false}};
    known.insert(known.end(), more.begin(), more.end());
    if (!cliParse(argv, known, args, &error)) {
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

const std::vector<CliOption> CLI_OWN_BANNER_OPTIONS = {
    {"--title", true}, {"--title-for", true}, {"--icon", true}, {"--banner", true}};

const char* const CLI_OWN_BANNER_HELP =
    "  --title TEXT    the forwarder's title in every language, up to 3 lines\n"
    "                  (a newline or \\n between them)\n"
    "  --title-for LANG=TEXT\n"
    "                  the title in one language (ja en fr de it es zh ko, or\n"
    "                  0-7), over --title; may be given for several\n"
    "  --icon IMAGE    the icon from an image (PNG, JPEG, BMP, GIF), scaled to\n"
    "                  32x32 and reduced to the icon's 15 colours\n"
    "  --banner FILE   a banner file (versions 0x0001, 0x0002, 0x0003, 0x0103\n"
    "                  with its animated icon) in place of the game's; --title\n"
    "                  and --icon then change it\n";

bool cliOwnBanner(const CliArgs& args, BannerOverride* override, std::string* error) {
    cliClearOverride(override);
    if (args.has("--banner")) {
        if (!cliBannerFromFile(args.value("--banner"), &override->banner, error)) {
            *error = "--banner: " + *error;
            return false;
        }
        override->haveBanner = true;
    }
    for (const auto& option : args.options) {
        int slot = -1;
        std::string text = option.second;
        if (option.first == "--title-for") {
            const size_t equals = text.find('=');
            slot = equals == std::string::npos ? -1 : cliLanguageSlot(text.substr(0, equals));
            if (slot < 0) {
                *error = "--title-for takes LANG=TEXT, LANG one of ja en fr de it es zh ko";
                return false;
            }
            text = text.substr(equals + 1);
        } else if (option.first != "--title") {
            continue;
        }
        u16 units[NDS_BANNER_TITLE_UNITS];
        if (!cliTitleUnits(text, units, error)) {
            *error = option.first + ": " + *error;
            return false;
        }
        for (int s = 0; s < NDS_BANNER_LANGUAGES; s++) {
            if (slot >= 0 && s != slot) continue;
            memcpy(override->titles[s], units, sizeof(units));
            override->haveTitle[s] = true;
        }
    }
    if (args.has("--icon")) {
        if (!cliIconFromImage(args.value("--icon"), override->icon, override->palette, error)) {
            *error = "--icon: " + *error;
            return false;
        }
        override->haveIcon = true;
    }
    return true;
}
