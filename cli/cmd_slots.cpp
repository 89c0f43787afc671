// slots: the storage check screen's figures.
#include "cli.h"
#include "main.h"
#include "storage.h"

// Prints a card's free and total figures, either as the storage check screen's lines or as JSON.
// cliSlots parses the options, picks the card and starts the host platform on it before _text or
// _json asks the storage functions for numbers. Those functions take no card argument, so they
// depend on that start having come first. Menu slots and system memory are reported only for a
// card with dsi set.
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

static void _json(CliIo& io, const CliCard& card) {
    CliJson json(io.out);
    json.beginObject();
    // For a card without dsi the keys are left out, not written as null or 0, so a reader of the
    // document must test for them.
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
    // The screen itself, as plain lines.
    std::vector<std::string> lines;
    {
        CliLog log(io.out, io.colour);
        log.collect(&lines);
        CliConsole console(log, CLI_ANSWER_NO, io);
        testMenu();
    }
    for (const std::string& line : lines) fprintf(io.out, "%s\n", line.c_str());
    return CLI_OK;
}
