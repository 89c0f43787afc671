// serve: the page's server and what it tells of the card. Everything here
// runs with the host platform set up on the card (serveCard* functions) and
// only one request at a time inside the platform.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_options.h"
#include "card.h"
#include "card_lock.h"
#include "icon.h"
#include "installed.h"
#include "problems.h"
#include "rom.h"
#include "shown.h"

using ServeJson = nlohmann::json;

// A card path that the page named: absolute, without "." or ".." parts,
// without control bytes; repeated slashes are folded. False when it is none.
bool serveCardPath(const std::string& text, std::string* path);

// The check screen's figures: home-menu slots, free space on the card and
// in system memory.
ServeJson serveCardSummary(const CliCard& card);

// The installed titles or forwarders, each with what check finds wrong with
// it; `templatePath` tells ours from others (empty: unknown).
ServeJson serveCardTitles(const CliCard& card, const std::string& templatePath, int language);

// A folder of the card: its folders and its game images, each image with
// its title in `language`, size, game code and what an installation would
// find wrong with it. Folders first, then images, each by name: the answer
// holds the `count` entries from `from` on, and the counts of the whole
// folder. False when `path` names no folder of the card. `readStarted` reads
// the games that forwarders of ours already start: called when the answer
// has an image and the folder's listing has no marks kept for the titles as
// they stand; `program` (a device path such as "sd:/Brindlewick.dsi", or
// empty) is the program image, never offered for installation.
bool serveCardFolder(const CliCard& card, const std::string& path, int language,
                     const std::function<CliStartedGames()>& readStarted,
                     const std::string& program, size_t from, size_t count, ServeJson* out);

// The page is about to change the card: the marks kept go.
void serveCardWritten();

// The icon of the image at a card path, as a PNG. False when the image has
// no banner or is not on the card.
bool serveCardIcon(const CliCard& card, const std::string& path, std::string* png);

// The banner's title in one language slot (0-7) as UTF-8 lines, the
// English one where the banner has none for that language.
std::string serveBannerTitle(const sNDSBannerExt& banner, int language);

// ---- installations from the page (serve_install.cpp)

class CardLock;

// What the page chose beside the games: install again what a forwarder of
// ours already starts, and the forwarders' own banner parts.
struct ServeInstallChoices {
    bool again = false;
    std::shared_ptr<const BannerOverride> banner;
};

// One run of installations at a time: a worker thread drives the system's
// own flow for each game in turn through the front-end record, and keeps
// what the page follows: the log, the progress of a copy, the question
// waiting for its answer, and each game's outcome. Nothing of it is needed
// again once the run is over; the card holds the result.
class ServeInstaller {
  public:
    ServeInstaller();
    ~ServeInstaller();
    ServeInstaller(const ServeInstaller&) = delete;
    ServeInstaller& operator=(const ServeInstaller&) = delete;

    // Starts the run with the card's lock taken; `platform` is held for the
    // whole run. False when a run is going.
    bool start(const CliCard& card, const std::string& program, std::vector<std::string> games,
               bool randomize, std::unique_ptr<CardLock> lock, std::mutex* platform,
               ServeInstallChoices choices = {});
    bool running() const;
    // The run as the page shows it: log lines from `from` on. Waits up to
    // `waitMilliseconds` for something newer than `seen`.
    ServeJson state(size_t from, long seen, int waitMilliseconds);
    // The answer to the question with this number; false when no such
    // question waits.
    bool answer(long question, bool yes);
    // Answers No to any question, lets the run end and waits for it.
    void stop();

  private:
    struct Run;
    std::unique_ptr<Run> run_;
};
