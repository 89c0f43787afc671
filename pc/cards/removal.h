// Removing a title or a forwarder from a card.
#pragma once

#include <string>

#include "card.h"
#include "frontend.h"

// The card path of a title ID (SD card) or a forwarder's name (flashcard),
// as remove takes them. False with the complaint in `error`.
bool cliRemovalPath(const CliCard& card, const std::string& word, std::string* path,
                    std::string* error);
// True when the card holds that title directory or forwarder file itself,
// not through a link.
bool cliRemovable(const CliCard& card, const std::string& path, std::string* error);
// The deletion, with the system's report of every file on the lower console.
bool cliRemoveFromCard(const Frontend& frontend, const CliCard& card, const std::string& path);

// Whether the removal can change every directory it would: a card mounted
// read-only, or a folder of it without write permission, would leave every
// file in place with "Fail" and no reason. False with the cause in `error`.
bool cliRemovalWritable(const CliCard& card, const std::string& path, std::string* error);
