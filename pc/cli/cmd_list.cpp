// list: the installed titles of the home-menu categories, or the flashcard's
// forwarders.
#include <algorithm>

#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "install.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"

static const char* const LIST_HELP =
    "Usage: brindlewick-cli list (--sd DIR | --fat DIR) [--template FILE | --program FILE]\n"
    "                            [--json]\n"
    "\n"
    "Lists the titles installed in the home-menu categories of the system memory\n"
    "on the SD card (--sd), or the forwarders under /forwarders on a flashcard\n"
    "(--fat): title ID, game code, size and first title line, and for forwarders\n"
    "that Brindlewick made the game they start, read from their path field.\n"
    "Titles that Brindlewick did not make are marked.\n"
    "\n"
    "  --template FILE the template the forwarders were built from (install\n"
    "                  --template), in place of the program image's\n"
    "  --program FILE  the program image whose templates tell Brindlewick's\n"
    "                  forwarders apart (default: the card's own, else the\n"
    "                  installed one)\n"
    "  --json          one JSON document instead of text\n";

static std::string _id(const CliTitle& title) {
    return title.category.empty() ? title.name : title.category + "/" + title.name;
}

// Characters, not bytes: a name's UTF-8 continuation bytes take no column.
static size_t _columns(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

static void _printTitle(FILE* out, const CliTitle& title, bool known, size_t idWidth) {
    std::string id = cliPathText(_id(title));
    if (!title.haveImage) {
        fprintf(out, "%s  (no content image)\n", id.c_str());
        return;
    }
    id.append(idWidth - std::min(idWidth, _columns(id)), ' ');
    fprintf(out, "%s  %-4s  %9s  %s\n", id.c_str(), cliPrintable(title.gameCode).c_str(),
            cliBytes(title.size).c_str(), cliPrintable(title.title).c_str());
    if (title.ours)
        fprintf(out, "    starts %s\n", cliPathText(title.target).c_str());
    else if (known)
        fprintf(out, "    not made by Brindlewick\n");
}

static void _jsonTitle(CliJson& json, const CliTitle& title, bool known) {
    json.beginObject();
    json.path("path", title.cardPath);
    if (!title.category.empty()) json.string("titleId", title.category + title.name);
    json.path("name", title.name);
    json.boolean("content", title.haveImage);
    if (title.haveImage) {
        json.string("gameCode", title.gameCode);
        json.string("title", title.title);
        json.number("size", (long long)title.size);
    }
    if (known) json.boolean("ours", title.ours);
    if (title.ours) json.path("target", title.target);
    json.endObject();
}

int cliList(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    CliCard card;
    std::string templatePath;
    int status = CLI_OK;
    if (!cliStartCardCommand(argv, io, "list", LIST_HELP, &args, &card, &templatePath, &status))
        return status;
    const std::vector<CliTitle> titles = cliReadTitles(card, templatePath);
    if (args.has("--json")) {
        CliJson json(io.out);
        json.beginObject();
        json.beginArray(card.dsi ? "titles" : "forwarders");
        for (const CliTitle& title : titles) _jsonTitle(json, title, !templatePath.empty());
        json.endArray();
        json.endObject();
        json.finish();
        return CLI_OK;
    }
    size_t idWidth = 0;
    for (const CliTitle& title : titles)
        if (title.haveImage) idWidth = std::max(idWidth, _columns(cliPathText(_id(title))));
    for (const CliTitle& title : titles) _printTitle(io.out, title, !templatePath.empty(), idWidth);
    if (titles.empty()) fprintf(io.out, card.dsi ? "No titles installed.\n" : "No forwarders.\n");
    return CLI_OK;
}
