// What the commands that work on a card share.
#pragma once

#include <string>
#include <vector>

#include "card_lock.h"
#include "installed.h"
#include "options.h"
#include "own_banner.h"

// Takes the card's lock for a command that changes the card, waiting a short
// while for another run; false, after saying the card is busy (or cannot be
// used), when it is not taken.
bool cliLockCard(CliIo& io, const std::string& command, const CliCard& card, CardLock* lock);

// --sd or --fat of `args`, the host started on it and the --template file
// served or the program image mounted; `templatePath` gets the card kind's
// template, or is empty (after a warning) without a program image. False
// with `status` set on bad use, a template that is none or a card that did
// not mount.
bool cliOpenCard(CliIo& io, const char* command, const CliArgs& args, CliCard* card,
                 std::string* templatePath, int* status);
// What list and check share: their options (--sd, --fat, --template,
// --program, --json, --help), --help printed, no further words, then
// cliOpenCard. False with
// `status` set when the command ends here.
// `more`: options of the command's own besides those.
bool cliStartCardCommand(const std::vector<std::string>& argv, CliIo& io, const char* command,
                         const char* help, CliArgs* args, CliCard* card, std::string* templatePath,
                         int* status, const std::vector<CliOption>& more = {});

// The options of a forwarder's own banner that make and install take.
extern const std::vector<CliOption> CLI_OWN_BANNER_OPTIONS;
extern const char* const CLI_OWN_BANNER_HELP;
// --title TEXT (every language), --title-for LANG=TEXT (one, after
// --title), --icon IMAGE, --banner FILE into `override`. False with the
// complaint in `error`.
bool cliOwnBanner(const CliArgs& args, BannerOverride* override, std::string* error);
