// info: what the system reads of game images, and what is wrong with them.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "rom.h"
#include "shown.h"
#include "storage.h"

static const char* const INFO_HELP =
    "Usage: brindlewick-cli info IMAGE... [--language N] [--icon FILE.png] [--json]\n"
    "\n"
    "Shows what Brindlewick reads of each game image: the header fields it uses\n"
    "(game title, game code, maker code, unit code, the title ID of a DSi header,\n"
    "size), whether the header CRC holds, the banner's version and which of its\n"
    "CRCs hold, and the title of every language slot, line by line. On a terminal\n"
    "the 32x32 icon is drawn too. Images that are not ROM images, cut short or\n"
    "damaged are described as such, and so are images larger than the console\n"
    "can handle.\n"
    "\n"
    "  --language N    the console language whose title the console shows, 0 to 7:\n"
    "                  0 Japanese, 1 English (default), 2 French, 3 German,\n"
    "                  4 Italian, 5 Spanish, 6 Chinese, 7 Korean\n"
    "  --icon FILE.png write the icon as a PNG (one IMAGE only)\n"
    "  --json          one JSON document instead of text\n"
    "\n"
    "Exit status 0 only when every IMAGE was read and is a game image: one cut\n"
    "short of its header, or whose header CRC does not hold, is not.\n";

static const char* const LANGUAGE_NAMES[NDS_BANNER_LANGUAGES] = {
    "Japanese", "English", "French", "German", "Italian", "Spanish", "Chinese", "Korean"};

static const u32 BANNER_TITLES_START = offsetof(sNDSBannerExt, titles);
static const u32 BANNER_TITLE_BYTES = sizeof(sNDSBannerExt::titles[0]);

// The console keeps file positions in a signed 32-bit count.
static const unsigned long long CONSOLE_SIZE_LIMIT = 0x7FFFFFFFull;

struct InfoImage {
    std::string path;
    std::string readError;  // empty when the file was read
    unsigned long long size = 0;
    tDSiHeader header = {};
    bool dsiHeader = false;
    u16 headerCrc = 0;
    bool gameImage = false;  // a whole header whose CRC holds
    bool hasBanner = false;
    sNDSBannerExt banner = {};
    int crcCount = 0;
    std::vector<std::string> problems;
};

static std::string _text(const char* bytes, size_t size) {
    return std::string(bytes, strnlen(bytes, size));
}

static std::string _hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// The title slots a banner of this version carries.
static int _titleSlots(u16 version) {
    const u32 length = romBannerLength(version);
    if (length <= BANNER_TITLES_START) return 0;
    const int slots = (int)((length - BANNER_TITLES_START) / BANNER_TITLE_BYTES);
    return slots < NDS_BANNER_LANGUAGES ? slots : NDS_BANNER_LANGUAGES;
}

// The lines of one slot as the console converts them.
static std::vector<std::string> _titleLines(sNDSBannerExt* banner, int slot, bool console) {
    char text[NDS_TITLE_OUT_SIZE] = {};
    if (console ? !getGameTitle(banner, text, true) : !getGameTitleSlot(banner, slot, text, true))
        return {};
    std::vector<std::string> lines;
    std::string all = text;
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    lines.push_back(all.substr(start));
    return lines;
}

static bool _readFile(InfoImage* image) {
    struct stat st;
    if (::stat(image->path.c_str(), &st) != 0) {
        image->readError = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        image->readError = S_ISDIR(st.st_mode) ? "a directory, not a game image" : "not a file";
        return false;
    }
    const std::string device = cliDevicePath(CliCard{}, image->path);
    tDSiHeader* header = getRomHeader(device.c_str());
    if (!header) {
        image->readError = std::string("cannot be read: ") + strerror(errno);
        return false;
    }
    image->header = *header;
    free(header);
    // The PC's own count: the console's stops at 2 GiB.
    image->size = (unsigned long long)st.st_size;
    const u32 offset = image->header.ndshdr.bannerOffset;
    sNDSBannerExt* banner =
        offset && offset < image->size ? getRomBannerPart(device.c_str()) : nullptr;
    if (banner) {
        image->banner = *banner;
        image->hasBanner = true;
        free(banner);
    }
    return true;
}

static void _describeHeader(InfoImage* image) {
    const tNDSHeader& h = image->header.ndshdr;
    image->dsiHeader = h.unitCode & NDS_UNIT_CODE_DSI;
    image->headerCrc = romHeaderCRC16(&h);
    char text[160];
    if (image->size < NDS_HEADER_SIZE) {
        snprintf(text, sizeof(text), "cut short: %llu bytes, less than the %d-byte header",
                 image->size, NDS_HEADER_SIZE);
        image->problems.push_back(text);
    } else if (image->dsiHeader && image->size < DSI_HEADER_SIZE) {
        snprintf(text, sizeof(text), "cut short: %llu bytes, less than the %d-byte DSi header",
                 image->size, DSI_HEADER_SIZE);
        image->problems.push_back(text);
    }
    if (image->headerCrc != h.headerCRC16)
        image->problems.push_back(
            "the header CRC does not hold: a damaged image, or not a ROM image at all; "
            "an installation refuses it");
    image->gameImage = image->size >= NDS_HEADER_SIZE && image->headerCrc == h.headerCRC16;
    if (image->size > CONSOLE_SIZE_LIMIT)
        image->problems.push_back("larger than the console can handle: it reads files of up to " +
                                  std::to_string(CONSOLE_SIZE_LIMIT) + " bytes (2 GiB less one)");
}

static void _describeBanner(InfoImage* image) {
    const u32 offset = image->header.ndshdr.bannerOffset;
    if (offset == 0) return image->problems.push_back("no banner (its offset is 0)");
    if (!image->hasBanner)
        return image->problems.push_back("the banner offset " + _hex(offset, 1) +
                                         " lies past the end of the file");
    const u16 version = image->banner.version;
    image->crcCount = romBannerCrcCount(version);
    if (image->crcCount == 0)
        return image->problems.push_back("unknown banner version " + _hex(version, 4));
    const unsigned long long length = romBannerLength(version);
    if (offset + length > image->size)
        image->problems.push_back(
            "the banner is cut short: " + std::to_string(image->size - offset) + " of its " +
            std::to_string(length) + " bytes are in the file");
    for (int i = 0; i < image->crcCount; i++) {
        if (image->banner.crc[i] == romBannerCRC16(&image->banner, i)) continue;
        std::string text = "banner CRC " + std::to_string(i) + " does not hold";
        // The installation checks the CRC of the banner's own version.
        if (i == image->crcCount - 1 && version != NDS_BANNER_VER_DSi)
            text += "; an installation refuses it";
        image->problems.push_back(text);
    }
}

// ---------------------------------------------------------------------------
// Text

// Slots with the same lines are shown once, under all their names.
static void _printTitles(FILE* out, InfoImage& image) {
    const std::vector<std::string> shown = _titleLines(&image.banner, 0, true);
    fprintf(out, "  Title shown:  %s\n", cliPrintable(shown.empty() ? "" : shown[0]).c_str());
    const int slots = _titleSlots(image.banner.version);
    std::vector<bool> done(slots, false);
    for (int slot = 0; slot < slots; slot++) {
        if (done[slot]) continue;
        const std::vector<std::string> lines = _titleLines(&image.banner, slot, false);
        std::string names;
        for (int other = slot; other < slots; other++) {
            if (done[other] || _titleLines(&image.banner, other, false) != lines) continue;
            done[other] = true;
            names += (names.empty() ? "" : ", ") + std::string(LANGUAGE_NAMES[other]);
        }
        fprintf(out, "  %s:\n", names.c_str());
        for (const std::string& line : lines) fprintf(out, "    %s\n", cliPrintable(line).c_str());
    }
}

static void _printBanner(FILE* out, InfoImage& image) {
    if (!image.hasBanner || image.crcCount == 0) return;
    std::string crcs;
    for (int i = 0; i < image.crcCount; i++) {
        const bool holds = image.banner.crc[i] == romBannerCRC16(&image.banner, i);
        crcs += (i ? ", " : "") + std::to_string(i) + (holds ? " holds" : " does not hold");
    }
    fprintf(out, "  Banner:       version %s at %s; CRC %s\n",
            _hex(image.banner.version, 4).c_str(),
            _hex(image.header.ndshdr.bannerOffset, 1).c_str(), crcs.c_str());
    _printTitles(out, image);
}

static void _printImage(CliIo& io, InfoImage& image) {
    FILE* out = io.out;
    const tNDSHeader& h = image.header.ndshdr;
    fprintf(out, "%s\n", cliPathText(image.path).c_str());
    if (!image.readError.empty()) {
        fprintf(out, "  Not read:     %s\n", image.readError.c_str());
        return;
    }
    fprintf(out, "  Game title:   %s\n", cliPrintable(_text(h.gameTitle, 12)).c_str());
    fprintf(out, "  Game code:    %s\n", cliPrintable(_text(h.gameCode, 4)).c_str());
    fprintf(out, "  Maker code:   %s\n", cliPrintable(_text(h.makercode, 2)).c_str());
    fprintf(out, "  Unit code:    %s%s\n", _hex(h.unitCode, 2).c_str(),
            image.dsiHeader ? " (DSi header)" : "");
    if (image.dsiHeader)
        fprintf(out, "  Title ID:     %s/%s\n", cliHex8(image.header.tid_high).c_str(),
                cliHex8(image.header.tid_low).c_str());
    fprintf(out, "  Size:         %llu bytes\n", image.size);
    fprintf(out, "  Header CRC:   %s %s\n", _hex(h.headerCRC16, 4).c_str(),
            image.headerCrc == h.headerCRC16
                ? "holds"
                : ("does not hold (computed " + _hex(image.headerCrc, 4) + ")").c_str());
    _printBanner(out, image);
    for (const std::string& problem : image.problems)
        fprintf(out, "  Problem:      %s\n", problem.c_str());
    if (io.colour && image.hasBanner && image.crcCount) {
        CliIcon icon;
        cliDecodeIcon(image.banner.icon, image.banner.palette, &icon);
        cliDrawIcon(out, icon);
    }
}

// ---------------------------------------------------------------------------
// JSON

static void _jsonBanner(CliJson& json, InfoImage& image) {
    if (!image.hasBanner || image.crcCount == 0) return json.null("banner");
    json.beginObject("banner");
    json.number("offset", image.header.ndshdr.bannerOffset);
    json.number("version", image.banner.version);
    json.beginArray("crcs");
    for (int i = 0; i < image.crcCount; i++) {
        json.beginObject();
        json.number("index", i);
        json.number("stored", image.banner.crc[i]);
        json.number("computed", romBannerCRC16(&image.banner, i));
        json.boolean("holds", image.banner.crc[i] == romBannerCRC16(&image.banner, i));
        json.endObject();
    }
    json.endArray();
    json.beginArray("shownTitle");
    for (const std::string& line : _titleLines(&image.banner, 0, true)) json.string(nullptr, line);
    json.endArray();
    json.beginArray("titles");
    for (int slot = 0; slot < _titleSlots(image.banner.version); slot++) {
        json.beginObject();
        json.number("slot", slot);
        json.string("language", LANGUAGE_NAMES[slot]);
        json.beginArray("lines");
        for (const std::string& line : _titleLines(&image.banner, slot, false))
            json.string(nullptr, line);
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

static void _jsonImage(CliJson& json, InfoImage& image) {
    const tNDSHeader& h = image.header.ndshdr;
    json.beginObject();
    json.path("path", image.path);
    json.boolean("read", image.readError.empty());
    if (!image.readError.empty()) {
        json.path("error", image.readError);
        return json.endObject();
    }
    json.number("size", (long long)image.size);
    json.string("gameTitle", _text(h.gameTitle, 12));
    json.string("gameCode", _text(h.gameCode, 4));
    json.string("makerCode", _text(h.makercode, 2));
    json.number("unitCode", h.unitCode);
    json.boolean("dsiHeader", image.dsiHeader);
    if (image.dsiHeader) {
        json.number("tidHigh", image.header.tid_high);
        json.number("tidLow", image.header.tid_low);
        json.string("titleId", cliHex8(image.header.tid_high) + cliHex8(image.header.tid_low));
    }
    json.boolean("gameImage", image.gameImage);
    json.beginObject("headerCrc");
    json.number("stored", h.headerCRC16);
    json.number("computed", image.headerCrc);
    json.boolean("holds", image.headerCrc == h.headerCRC16);
    json.endObject();
    _jsonBanner(json, image);
    json.beginArray("problems");
    for (const std::string& problem : image.problems) json.string(nullptr, problem);
    json.endArray();
    json.endObject();
}

// ---------------------------------------------------------------------------

static bool _language(const CliArgs& args, int* language) {
    if (!args.has("--language")) return true;
    const std::string text = args.value("--language");
    if (text.size() != 1 || text[0] < '0' || text[0] > '7') return false;
    *language = text[0] - '0';
    return true;
}

static bool _writeIcon(CliIo& io, InfoImage& image, const std::string& file) {
    if (!image.hasBanner || image.crcCount == 0) {
        cliFail(io, "info", "--icon: " + image.path + " has no banner to take an icon from");
        return false;
    }
    CliIcon icon;
    cliDecodeIcon(image.banner.icon, image.banner.palette, &icon);
    std::string error;
    if (cliWritePng(file, icon, &error)) return true;
    cliFail(io, "info", "--icon: " + error);
    return false;
}

// Every image read and described; false when one could not be read or is
// no game image.
static bool _readImages(const std::vector<std::string>& paths, std::vector<InfoImage>* images) {
    bool all = true;
    images->resize(paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        InfoImage& image = (*images)[i];
        image.path = paths[i];
        if (!_readFile(&image)) {
            all = false;
            continue;
        }
        _describeHeader(&image);
        _describeBanner(&image);
        all = all && image.gameImage;
    }
    return all;
}

static void _printAll(CliIo& io, std::vector<InfoImage>& images, bool asJson) {
    if (asJson) {
        CliJson json(io.out);
        json.beginObject();
        json.beginArray("images");
        for (InfoImage& image : images) _jsonImage(json, image);
        json.endArray();
        json.endObject();
        json.finish();
        return;
    }
    for (size_t i = 0; i < images.size(); i++) {
        if (i) fputc('\n', io.out);
        _printImage(io, images[i]);
    }
}

int cliInfo(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error;
    if (!cliParse(argv,
                  {{"--language", true}, {"--icon", true}, {"--json", false}, {"--help", false}},
                  &args, &error))
        return cliUsage(io, "info", error);
    if (args.has("--help")) return fputs(INFO_HELP, io.out), CLI_OK;
    int language = 1;
    if (!_language(args, &language)) return cliUsage(io, "info", "--language takes 0 to 7");
    if (args.words.empty()) return cliUsage(io, "info", "name at least one IMAGE");
    if (args.has("--icon") && args.words.size() != 1)
        return cliUsage(io, "info", "--icon takes one IMAGE");
    cliStartHost(CliCard{}, language);
    std::vector<InfoImage> images;
    bool fine = _readImages(args.words, &images);
    if (args.has("--icon") && images[0].readError.empty())
        fine = _writeIcon(io, images[0], args.value("--icon")) && fine;
    _printAll(io, images, args.has("--json"));
    return fine ? CLI_OK : CLI_FAILED;
}
