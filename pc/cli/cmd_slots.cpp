// slots: the storage check screen's figures.
#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"
#include "storage.h"

static const char* const SLOTS_HELP =
    "Usage: brindlewick-cli slots (--sd DIR | --fat DIR) [--json]\n"
    "\n"
    "Shows what the console's storage check screen shows for the card: free\n"
    "home-menu slots, free space on the card, and free system memory (SD card\n"
    "only).\n"
    "\n"
    "  --json  one JSON document instead of text\n";

// Bytes, and whole blocks as the screen counts them.
static void _space(CliJson& json, const char* key, unsigned long long free,
                   unsigned long long total) {
    json.beginObject(key);
    json.number("free", (long long)free);
    json.number("total", (long long)total);
    json.number("freeBlocks", (long long)(free / STORAGE_BLOCK_SIZE));
    json.number("totalBlocks", (long long)(total / STORAGE_BLOCK_SIZE));
    json.endObject();
}

// The figures of a space as the screen shows them: sizes, then blocks.
static void _spaceLines(CliIo& io, const char* heading, const std::string& blocks,
                        unsigned long long free, unsigned long long total) {
    fprintf(io.out, "\n%s\n   %s / %s\n   %s blocks\n", heading, cliBytes(free).c_str(),
            cliBytes(total).c_str(), blocks.c_str());
}

// What the storage check screen shows, line by line, without its button line.
static void _text(CliIo& io, const CliCard& card) {
    const bool systemMemory = card.dsi && dirExists("sd:/");
    if (systemMemory)
        fprintf(io.out, "Free Home Menu Slots:\n   %d / %d\n", getMenuSlotsFree(), getMenuSlots());
    char blocks[64];
    const unsigned long long cardFree = getSDCardFree(), cardTotal = getSDCardSize();
    snprintf(blocks, sizeof(blocks), "%d / %d", (int)(cardFree / STORAGE_BLOCK_SIZE),
             (int)(cardTotal / STORAGE_BLOCK_SIZE));
    _spaceLines(io, "Free SD Space:", blocks, cardFree, cardTotal);
    if (!systemMemory) return;
    const unsigned long long dsiFree = getDsiFree(), dsiTotal = getDsiSize();
    const float blockScale = 1.0f / (float)(int)STORAGE_BLOCK_SIZE;
    snprintf(blocks, sizeof(blocks), "%.0f / %.0f", (float)(u32)dsiFree * blockScale,
             (float)(u32)dsiTotal * blockScale);
    _spaceLines(io, "Free DSi Space:", blocks, dsiFree, dsiTotal);
}

static void _json(CliIo& io, const CliCard& card) {
    CliJson json(io.out);
    json.beginObject();
    if (card.dsi) {
        json.beginObject("homeMenu");
        json.number("free", getMenuSlotsFree());
        json.number("total", getMenuSlots());
        json.endObject();
    }
    _space(json, "card", getSDCardFree(), getSDCardSize());
    if (card.dsi) _space(json, "systemMemory", getDsiFree(), getDsiSize());
    json.endObject();
    json.finish();
}

int cliSlots(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error;
    if (!cliParse(argv, {{"--sd", true}, {"--fat", true}, {"--json", false}, {"--help", false}},
                  &args, &error))
        return cliUsage(io, "slots", error);
    if (args.has("--help")) return fputs(SLOTS_HELP, io.out), CLI_OK;
    CliCard card;
    if (!cliCardFrom(args, &card, &error)) return cliUsage(io, "slots", error);
    if (!args.words.empty()) return cliUsage(io, "slots", "takes no arguments");
    if (!cliStartHost(card, 1)) return cliFail(io, "slots", "cannot use " + card.directory);
    if (args.has("--json")) return _json(io, card), CLI_OK;
    _text(io, card);
    return CLI_OK;
}
