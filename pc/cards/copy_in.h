// Games from elsewhere on the PC copied onto a card.
#pragma once

#include <string>

#include "build_options.h"
#include "card.h"

// The installer's refusal of the game at `devicePath` (on the card or
// "host:"), in the PC's words; empty when it passes the installer's checks.
std::string cliInstallRefusal(const CliCard& card, const std::string& devicePath,
                              const BannerOverride* banner = nullptr);
// A refusal's cause in the PC's words; empty for CAUSE_NONE.
std::string cliRefusalText(const CliCard& card, const std::string& devicePath, OutcomeCause cause);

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

// A game sent onto the card in pieces (from the page): written to a hidden
// name beside its place, given its name only when whole. Dropped (the part
// removed) unless committed.
class CardUpload {
  public:
    CardUpload() = default;
    ~CardUpload();
    CardUpload(const CardUpload&) = delete;
    CardUpload& operator=(const CardUpload&) = delete;
    // Checks the folder, the name (a file there already is refused) and
    // the space for `size` bytes, then opens the part.
    bool begin(const CliCard& card, const std::string& cardDir, const std::string& name,
               unsigned long long size, std::string* error);
    // The next bytes, at `offset` (what has come so far).
    bool append(unsigned long long offset, const std::string& bytes, std::string* error);
    // The part's card path, for checking it before it is committed.
    const std::string& partCardPath() const { return partCard_; }
    bool whole() const { return received_ == size_; }
    // Synced and given its name; `cardPath` gets it.
    bool commit(std::string* cardPath, std::string* error);
    void drop();

  private:
    int fd_ = -1;
    std::string part_, target_, folder_, partCard_, cardPath_;
    unsigned long long size_ = 0, received_ = 0;
};
