// remove: one installed title or flashcard forwarder, with the system's own
// report of the deletion.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli.h"
#include "host.h"
#include "rom.h"
#include "storage.h"
#include "titles.h"

// Deletes one title directory or one forwarder file from a card. The user's word is first turned
// into a path by text checks alone; then the card is locked and the host started, and only then is
// the path looked up, tested for links and write permission, and confirmed. Turning the word into
// a path, looking it up and deleting it are separate functions because the serve command calls the
// same three in the same order. The path checks return false with a sentence in `error`, which
// becomes a usage error before the lock and a failure after it.
static const char* const REMOVE_HELP =
    "Usage: brindlewick-cli remove (--sd DIR TITLEID | --fat DIR NAME) [--yes]\n"
    "\n"
    "Removes one title from the system memory on the SD card, or one forwarder\n"
    "from /forwarders on a flashcard, reporting every file as it goes. TITLEID is\n"
    "the title ID as list shows it (00030004/41424344, 0003000441424344 or\n"
    "/title/00030004/41424344), of one of the home-menu categories; NAME is the\n"
    "forwarder's file name. Nothing else on the card can be removed.\n"
    "\n"
    "  --yes   remove without asking first (needed when standard input is not a\n"
    "          terminal)\n";

static const int ID_DIGITS = 8;

// Accepts exactly eight hex digits and gives them in lower case, ready to compare with the
// category directories. After a bad digit `word` holds the digits before it, so it counts only
// when the result is true.
static bool _hexWord(const std::string& text, std::string* word) {
    if (text.size() != ID_DIGITS) return false;
    word->clear();
    for (char c : text) {
        // isxdigit and tolower need an unsigned char value; a plain char above 0x7f may be
        // negative.
        if (!isxdigit((unsigned char)c)) return false;
        *word += (char)tolower((unsigned char)c);
    }
    return true;
}

// "/title/HI/LO", "HI/LO", "HI-LO" or "HILO", of a home-menu category.
static bool _titlePath(const std::string& id, std::string* path, std::string* error) {
    std::string text = id.rfind("/title/", 0) == 0 ? id.substr(7) : id;
    // With a separator the text has 17 characters and the separator is at index 8:
    // 00030004-41424344 becomes 0003000441424344.
    if (text.size() == 2 * ID_DIGITS + 1 && (text[ID_DIGITS] == '/' || text[ID_DIGITS] == '-'))
        text.erase(ID_DIGITS, 1);
    std::string high, low;
    // The length is tested first because substr(ID_DIGITS) throws on a text shorter than eight
    // characters.
    if (text.size() != 2 * ID_DIGITS || !_hexWord(text.substr(0, ID_DIGITS), &high) ||
        !_hexWord(text.substr(ID_DIGITS), &low)) {
        *error = "'" + id + "' is not a title ID such as 00030004/41424344";
        return false;
    }
    bool category = false;
    // One kind must meet both conditions, so a category that titleKinds lists without a menu slot
    // is refused as well.
    for (const TitleKind& kind : titleKinds) category |= kind.menuSlot && high == kind.dir;
    if (!category) {
        *error = "'" + id + "' is not of a home-menu category (00030004, 00030005, 00030015)";
        return false;
    }
    *path = "/title/" + high + "/" + low;
    return true;
}

static bool _forwarderPath(const std::string& name, std::string* path, std::string* error) {
    std::string file = name.rfind("/forwarders/", 0) == 0 ? name.substr(12) : name;
    // The name must be one plain component: ".." or a slash could lead out of /forwarders, and an
    // empty name or "." would mean the folder itself.
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) {
        *error = "'" + name + "' is not the name of a forwarder in /forwarders";
        return false;
    }
    *path = "/forwarders/" + file;
    return true;
}

// Works on text only, so it can run before the lock. `path` is written last and only on success,
// which lets a caller pass the same string as `word` and `path`.
bool cliRemovalPath(const CliCard& card, const std::string& word, std::string* path,
                    std::string* error) {
    return card.dsi ? _titlePath(word, path, error) : _forwarderPath(word, path, error);
}

// The part of `path` that is a symbolic link on the PC's side, or empty.
static std::string _linkOn(const CliCard& card, const std::string& path) {
    struct stat st;
    // Tests each leading part, then the whole: for /title/00030004/41424344 that is /title,
    // /title/00030004 and the full path. A part that does not exist is passed over.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (lstat((card.directory + part).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return part;
        if (end == std::string::npos) return "";
    }
}

// The card must hold it, as a title directory or a forwarder file; a link
// on the PC's side is neither, nor is what lies beyond one.
bool cliRemovable(const CliCard& card, const std::string& path, std::string* error) {
    // Links are looked for first because the lstat below follows links in the parent directories
    // and spares only the last component.
    const std::string link = _linkOn(card, path);
    if (!link.empty()) {
        *error = link + " is a symbolic link, not the card's own; nothing is removed through it";
        return false;
    }
    const std::string device = card.device() + path;
    const std::string host = cliHostPath(card, path);
    struct stat st;
    bool there = !host.empty() && lstat(host.c_str(), &st) == 0 &&
                 (card.dsi ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    there = there && (card.dsi ? dirExists(device.c_str()) : fileExists(device.c_str()));
    if (!there)
        *error = std::string(card.dsi ? "no title directory " : "no forwarder file ") + path +
                 " on the card";
    return there;
}

// A card mounted read-only, or a folder of it without write permission,
// would leave every file in place with "Fail" and no reason: such a removal
// is refused before it starts, with the cause.
static bool _writable(const CliCard& card, const std::string& path, std::string* error) {
    const std::string host = cliHostPath(card, path);
    // Removing an entry takes write permission on the directory that holds it, so the parent is
    // tested for both kinds of card, and for a title every directory inside it too.
    std::vector<std::string> directories = {host.substr(0, host.rfind('/'))};
    std::error_code ec;
    if (card.dsi) {
        directories.push_back(host);
        for (auto it = std::filesystem::recursive_directory_iterator(host, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                directories.push_back(it->path().string());
    }
    for (const std::string& directory : directories) {
        if (access(directory.c_str(), W_OK) == 0) continue;
        *error = "cannot remove " + path + ": '" + directory +
                 "' cannot be changed: " + strerror(errno) + "; nothing was removed";
        return false;
    }
    return true;
}

static bool _confirmed(CliIo& io, const CliCard& card, const std::string& path) {
    const std::string image = card.device() + path + (card.dsi ? "/content/00000000.app" : "");
    sNDSBannerExt* banner = getRomBanner(image.c_str());
    char title[NDS_TITLE_OUT_SIZE] = {};
    // Without a banner `title` stays empty and the question shows the path alone, without
    // brackets.
    if (banner) getGameTitle(banner, title, false);
    free(banner);
    fprintf(io.out, "Remove %s%s%s%s? [y/N] ", cliPathText(path).c_str(), title[0] ? " (" : "",
            cliPrintable(title).c_str(), title[0] ? ")" : "");
    fflush(io.out);
    char answer[64];
    // Only the first character counts; an empty line or the end of the input means no.
    return fgets(answer, sizeof(answer), io.in) && (answer[0] == 'y' || answer[0] == 'Y');
}

int cliRemove(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error, path;
    if (!cliParse(argv, {{"--sd", true}, {"--fat", true}, {"--yes", false}, {"--help", false}},
                  &args, &error))
        return cliUsage(io, "remove", error);
    if (args.has("--help")) return fputs(REMOVE_HELP, io.out), CLI_OK;
    CliCard card;
    if (!cliCardFrom(args, &card, &error)) return cliUsage(io, "remove", error);
    if (args.words.size() != 1)
        return cliUsage(io, "remove", card.dsi ? "name one TITLEID" : "name one forwarder");
    if (!cliRemovalPath(card, args.words[0], &path, &error))
        return cliUsage(io, "remove", error);
    if (!args.has("--yes") && !io.askable)
        return cliUsage(io, "remove", "--yes is needed when standard input is not a terminal");
    HostCardLock lock;
    if (!cliLockCard(io, "remove", card, &lock)) return CLI_FAILED;
    if (!cliStartHost(card, 1)) return cliFail(io, "remove", "cannot use " + card.directory);
    // _writable walks the directories of a title, so the path has to be known to exist first.
    if (!cliRemovable(card, path, &error) || !_writable(card, path, &error))
        return cliFail(io, "remove", error);
    if (!args.has("--yes") && !_confirmed(io, card, path)) return CLI_FAILED;
    bool removed;
    {
        // The frontend writes through the log, so it is declared second and destroyed first.
        CliLog log(io.out, io.colour);
        CliFrontend frontend(log, CLI_ANSWER_NO, io);
        removed = cliRemoveFromCard(card, path);
    }
    return removed ? CLI_OK : CLI_FAILED;
}

// Needs a started host and a path that cliRemovable has accepted; both callers also put a frontend
// in place before the call, to receive the report.
bool cliRemoveFromCard(const CliCard& card, const std::string& path) {
    const bool removed = deleteDir(path.c_str());
    // A forwarder is a file, which the deletion removes and yet reports as
    // no directory.
    return card.dsi ? removed : !fileExists((card.device() + path).c_str());
}
