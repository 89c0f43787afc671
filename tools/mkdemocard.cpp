// Writes the demo card: the program images at its root, made-up game images under /roms.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "romwriter.h"

namespace fs = std::filesystem;
using romwriter::BannerSpec;
using romwriter::Bytes;
using romwriter::RomSpec;
using romwriter::utf16;

namespace {

// Fills a directory with a demo card: made-up game images under roms and copies of the program
// images at the root. The add functions append paths and finished image bytes to one list, which
// demoCard completes before main changes anything on disk. main then uses that list twice, first
// to remove what it does not name under roms, then to write what differs. Program images given on
// the command line are copied last and lie outside the folder that is cleaned.
const char ROMS_DIR[] = "roms";
const char PAGING_DIR[] = "roms/homebrew";
const uint32_t KIB = 1024;

// One file to write, held whole in memory. Directories have no entry of their own: they come into
// being as parents of files.
struct CardFile {
    std::string path;  // relative to the card's root
    Bytes data;
};

// The row from which gameSpec makes an image. gameSpec does not read file; callers that use it
// build the card path from it.
struct Game {
    const char* file;
    // putText cuts the title at 12 bytes, so a longer label would lose its end without an error.
    const char* label;  // header gameTitle, at most 12 characters
    const char* code;
    const char* title;  // English banner title, UTF-8, lines separated by \n
    uint32_t size;      // 0: as small as the writer makes it
};

// The seed picks the generated icon, so games with different seeds can be told apart on screen.
// The banner version stays at BannerSpec's default unless the caller changes it.
RomSpec gameSpec(const Game& game, uint8_t seed) {
    RomSpec spec;
    spec.gameTitle = game.label;
    spec.gameCode = game.code;
    spec.minimumSize = game.size;
    spec.banner = BannerSpec{};
    // Slot 1 is the English title.
    spec.banner->titles[1] = utf16(game.title);
    spec.banner->iconSeed = seed;
    return spec;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The paging folder: more than one page of the browser.
const Game HOMEBREW[] = {
    {"beetle-race.nds", "BEETLERACE", "####", "Beetle Race\nHomebrew racing\nby Tansy Works", 0},
    {"pixel-garden.nds", "PIXELGARDEN", "####", "Pixel Garden\nGrow tiny flowers\nby Fennel", 0},
    {"orbit-paint.nds", "ORBITPAINT", "ZOPA", "Orbit Paint\nDraw with planets\nby Quarry Cat", 0},
    {"tiny-tracker.nds", "TINYTRACKER", "####", "Tiny Tracker\n4-channel music\nby Loam", 96 * KIB},
    {"hexagon-hop.nds", "HEXHOP", "####", "Hexagon Hop\nby Pell Games", 0},
    {"comet-mail.nds", "COMETMAIL", "ZCMA", "Comet Mail\nLocal wireless notes\nby Brackish", 0},
    {"lantern-maze.nds", "LANTERNMAZE", "####", "Lantern Maze\nFind the way out\nby Tansy Works",
     0},
    {"paper-boats.nds", "PAPERBOATS", "####", "Paper Boats\nA rainy day puzzle\nby Wren Orchard",
     0},
    {"glowworm.nds", "GLOWWORM", "####", "Glowworm\nby Nettle", 0},
    {"sprout-synth.nds", "SPROUTSYNTH", "ZSSA", "Sprout Synth\nTouch-screen synth\nby Loam",
     128 * KIB},
    {"brick-bounce.nds", "BRICKBOUNCE", "####", "Brick Bounce\nBreakout clone\nby Hollowfen", 0},
    {"moth-and-moon.nds", "MOTHMOON", "####", "Moth and Moon\nA short story\nby Wren Orchard", 0},
    {"quill-diary.nds", "QUILLDIARY", "ZQDA", "Quill Diary\nHandwritten journal\nby Pell Games", 0},
    {"snail-sprint.nds", "SNAILSPRINT", "####", "Snail Sprint\nby Fennel", 0},
    {"dune-radio.nds", "DUNERADIO", "####", "Dune Radio\nStream player\nby Quarry Cat", 0},
    {"frost-fishing.nds", "FROSTFISH", "####", "Frost Fishing\nIce-hole fishing\nby Brackish", 0},
    {"cobble-chess.nds", "COBBLECHESS", "ZCCA", "Cobble Chess\nTwo-player chess\nby Hollowfen", 0},
    {"rollmarble.nds", "ROLLMARBLE", "####", "Rollmarble\nTilt the table\nby Nettle", 0},
    {"kite-weather.nds", "KITEWEATHER", "####", "Kite Weather\nWind and clouds\nby Loam", 0},
    {"ember-puzzle.nds", "EMBERPUZZLE", "####", "Ember Puzzle\nSliding tiles\nby Tansy Works", 0},
    {"pebble-piano.nds", "PEBBLEPIANO", "ZPPA", "Pebble Piano\nby Wren Orchard", 0},
    {"nimbus-notes.nds", "NIMBUSNOTES", "####", "Nimbus Notes\nPlain text editor\nby Pell Games",
     0},
    {"otter-ohms.nds", "OTTEROHMS", "####", "Otter Ohms\nResistor colour codes\nby Fennel", 0},
    {"zigzag-zoo.nds", "ZIGZAGZOO", "####", "Zigzag Zoo\nAnimal memory game\nby Hollowfen", 0},
};

void addPagingFolder(std::vector<CardFile>& card) {
    uint8_t seed = 40;
    for (const Game& game : HOMEBREW)
        card.push_back(
            {std::string(PAGING_DIR) + "/" + game.file, buildRom(gameSpec(game, seed++))});
}

// One image per banner version.
void addBannerVersions(std::vector<CardFile>& card) {
    RomSpec original =
        gameSpec({"", "POCKETLANTRN", "ZPLA",
                  "Pocket Lantern\nA tiny torch for dark rooms\nby Marrow Owl", 256 * KIB},
                 2);
    card.push_back({"roms/Pocket Lantern.nds", buildRom(original)});

    RomSpec zh = gameSpec({"", "STARDRIFT", "####", "Starfield Drift\nby Quarry Cat", 0}, 3);
    zh.banner->version = NDS_BANNER_VER_ZH;
    zh.banner->titles[6] = utf16("星野漂流");
    card.push_back({"roms/starfield-drift.nds", buildRom(zh)});

    RomSpec zhko =
        gameSpec({"", "MOSSYTILES", "ZMTA", "Mossy Tiles\nMatch-three garden\nby Nettle", 0}, 4);
    zhko.banner->version = NDS_BANNER_VER_ZH_KO;
    zhko.banner->titles[6] = utf16("苔藓方块");
    zhko.banner->titles[7] = utf16("이끼 타일");
    card.push_back({"roms/mossy-tiles.nds", buildRom(zhko)});

    RomSpec dsi = gameSpec(
        {"", "TIDEPOOL", "ZTPA", "Tidepool\nAn aquarium for your DSi\nby Brackish", 1536 * KIB}, 5);
    dsi.banner->version = NDS_BANNER_VER_DSi;
    dsi.dsi = true;
    dsi.tidHigh = 0x00030000;  // a DSi-enhanced cartridge image, not a title of system memory
    card.push_back({"roms/tidepool.nds", buildRom(dsi)});
}

void addSpecialImages(std::vector<CardFile>& card) {
    RomSpec accented = gameSpec(
        {"", "CAFEPAJARO", "ZCPA", "Café Pájaro\nCanción del búho\nby Lúa Ferreira", 0}, 6);
    card.push_back({"roms/cafe-pajaro.nds", buildRom(accented)});

    RomSpec dsiware =
        gameSpec({"", "INKWELL", "ZIWA", "Inkwell\nSketchbook for DSi\nby Marrow Owl", 0}, 7);
    dsiware.dsi = true;
    dsiware.unitCode = 0x03;  // DSi only
    dsiware.tidHigh = 0x00030004;
    dsiware.banner->version = NDS_BANNER_VER_DSi;
    card.push_back({"roms/Inkwell.dsi", buildRom(dsiware)});

    RomSpec broken = gameSpec(
        {"", "BROKENHDR", "####", "Broken Header\nIts header CRC is wrong\nby Hollowfen", 0}, 8);
    broken.wrongHeaderCrc = true;
    card.push_back({"roms/broken-header.nds", buildRom(broken)});

    RomSpec upper = gameSpec({"", "SPACEDUST", "####", "Space Dust\nby Pell Games", 0}, 9);
    card.push_back({"roms/SPACEDUST.NDS", buildRom(upper)});
}

// Entries the browser must not list, and a directory it must, whatever its name.
void addDistractions(std::vector<CardFile>& card) {
    card.push_back(
        {"roms/README.txt",
         text("Demo card for Brindlewick.\n"
              "Every game image here is made up for the demo and does nothing when it runs.\n")});
    card.push_back({"roms/game.sav", Bytes(8 * KIB, 0xFF)});
    RomSpec wrongCase =
        gameSpec({"", "WRONGCASE", "####", "Wrong Case\nNot listed: .Nds\nby Fennel", 0}, 10);
    card.push_back({"roms/x.Nds", buildRom(wrongCase)});
    card.push_back({"roms/saves.txt/pocket-lantern.sav", Bytes(8 * KIB, 0xFF)});
}

// A folder inside the paging folder, and one inside that.
void addNestedFolders(std::vector<CardFile>& card) {
    const Game tools[] = {
        {"hexpad.app", "HEXPAD", "####", "Hexpad\nHex viewer\nby Loam", 0},
        {"sdinfo.ids", "SDINFO", "####", "SD Info\nCard details\nby Brackish", 0},
        {"BOOTSTUB.DSI", "BOOTSTUB", "####", "Boot Stub\nby Nettle", 0},
    };
    uint8_t seed = 20;
    for (const Game& game : tools)
        card.push_back(
            {std::string(PAGING_DIR) + "/tools/" + game.file, buildRom(gameSpec(game, seed++))});
    const Game old = {"hexpad-0.9.nds", "HEXPAD", "####", "Hexpad 0.9\nHex viewer (old)\nby Loam",
                      0};
    card.push_back(
        {std::string(PAGING_DIR) + "/tools/old/hexpad-0.9.nds", buildRom(gameSpec(old, seed))});
}

std::vector<CardFile> demoCard() {
    std::vector<CardFile> card;
    addBannerVersions(card);
    addSpecialImages(card);
    addDistractions(card);
    addPagingFolder(card);
    addNestedFolders(card);
    return card;
}

// Writes only what differs, so that a rebuild leaves unchanged files alone.
void writeIfChanged(const fs::path& path, const Bytes& data) {
    std::error_code error;
    // The error_code overload makes a missing file count as false instead of throwing, and the
    // file is then created.
    if (fs::is_regular_file(path, error) && romwriter::readFile(path.string()) == data) return;
    fs::create_directories(path.parent_path());
    romwriter::writeFile(path.string(), data);
}

// The card's /roms belongs to this tool: what it did not write goes.
void removeStale(const fs::path& root, const std::vector<CardFile>& card) {
    std::set<fs::path> keep;
    // Keeps each file and its parent directories: roms/homebrew/tools/hexpad.app also keeps
    // roms/homebrew/tools, roms/homebrew and roms. The walk ends when the parent of a single
    // component is empty. Paths are compared by their spelling, which works because both sides are
    // built from the same root.
    for (const CardFile& file : card)
        for (fs::path p = file.path; !p.empty(); p = p.parent_path()) keep.insert(root / p);
    // Collected first and removed afterwards, since deleting entries during the walk could upset
    // the iterator. A stale directory is listed along with its contents; once it is gone,
    // remove_all on a path inside it finds nothing and does not fail.
    std::vector<fs::path> stale;
    for (const auto& entry : fs::recursive_directory_iterator(root / ROMS_DIR))
        if (!keep.count(entry.path())) stale.push_back(entry.path());
    for (const fs::path& p : stale) fs::remove_all(p);
}

void copyProgramImage(const fs::path& root, const fs::path& image) {
    std::error_code error;
    if (!fs::is_regular_file(image, error)) {
        std::fprintf(stderr,
                     "mkdemocard: %s is not built; the card has no program image of that name\n",
                     image.string().c_str());
        return;
    }
    writeIfChanged(root / image.filename(), romwriter::readFile(image.string()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkdemocard CARD_DIRECTORY [PROGRAM_IMAGE...]\n");
        return 64;
    }
    try {
        const fs::path root = argv[1];
        const std::vector<CardFile> card = demoCard();
        // removeStale iterates over this directory, and the iterator throws if it does not exist,
        // as on a new card.
        fs::create_directories(root / ROMS_DIR);
        removeStale(root, card);
        for (const CardFile& file : card) writeIfChanged(root / file.path, file.data);
        for (int i = 2; i < argc; i++) copyProgramImage(root, argv[i]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdemocard: %s\n", e.what());
        return 1;
    }
    return 0;
}
