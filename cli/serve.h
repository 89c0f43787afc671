// serve: the page's server and what it tells of the card. Everything here
// runs with the host platform set up on the card (serveCard* functions) and
// only one request at a time inside the platform.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli.h"
#include "rom.h"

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
// find wrong with it. False when `path` names no folder of the card.
bool serveCardFolder(const CliCard& card, const std::string& path, int language, ServeJson* out);

// The icon of the image at a card path, as a PNG. False when the image has
// no banner or is not on the card.
bool serveCardIcon(const CliCard& card, const std::string& path, std::string* png);

// The banner's title in one language slot (0-7) as UTF-8 lines, the
// English one where the banner has none for that language.
std::string serveBannerTitle(const sNDSBannerExt& banner, int language);
