// Games from elsewhere on the PC copied onto a card.
#pragma once

#include <string>

#include "card.h"

// Copies the PC's file `hostFile` into the card folder `cardDir` (made when
// missing) under its own name; `cardPath` gets the copy's card path. The
// same file already there is used as it is; a different one is never
// replaced. The space is checked before the first byte, and a copy that
// fails leaves nothing behind; what was copied is synced. False with the
// reason in `error`.
bool cliCopyOntoCard(const CliCard& card, const std::string& hostFile, const std::string& cardDir,
                     std::string* cardPath, std::string* error, bool* alreadyThere = nullptr);
// The same for bytes held in memory under `name` (a plain file name).
bool cliWriteOntoCard(const CliCard& card, const std::string& bytes, const std::string& name,
                      const std::string& cardDir, std::string* cardPath, std::string* error,
                      bool* alreadyThere = nullptr);
