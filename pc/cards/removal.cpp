// What remove removes: a title directory of system memory or a forwarder
// file, the card's own and never through a link.
#include "removal.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "storage.h"
#include "titles.h"

static const int ID_DIGITS = 8;

static bool _hexWord(const std::string& text, std::string* word) {
    if (text.size() != ID_DIGITS) return false;
    word->clear();
    for (char c : text) {
        if (!isxdigit((unsigned char)c)) return false;
        *word += (char)tolower((unsigned char)c);
    }
    return true;
}

// "/title/HI/LO", "HI/LO", "HI-LO" or "HILO", of a home-menu category.
static bool _titlePath(const std::string& id, std::string* path, std::string* error) {
    std::string text = id.rfind("/title/", 0) == 0 ? id.substr(7) : id;
    if (text.size() == 2 * ID_DIGITS + 1 && (text[ID_DIGITS] == '/' || text[ID_DIGITS] == '-'))
        text.erase(ID_DIGITS, 1);
    std::string high, low;
    if (text.size() != 2 * ID_DIGITS || !_hexWord(text.substr(0, ID_DIGITS), &high) ||
        !_hexWord(text.substr(ID_DIGITS), &low)) {
        *error = "'" + id + "' is not a title ID such as 00030004/41424344";
        return false;
    }
    bool category = false;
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
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) {
        *error = "'" + name + "' is not the name of a forwarder in /forwarders";
        return false;
    }
    *path = "/forwarders/" + file;
    return true;
}

bool cliRemovalPath(const CliCard& card, const std::string& typed, std::string* path,
                    std::string* error) {
#ifdef _WIN32
    // A path on the card is split on both separators, as Windows takes them.
    std::string word = typed;
    for (char& c : word)
        if (c == '\\') c = '/';
    const bool found = card.dsi ? _titlePath(word, path, error) : _forwarderPath(word, path, error);
    // The complaint names it as typed.
    const size_t at = found ? std::string::npos : error->find("'" + word + "'");
    if (at != std::string::npos) error->replace(at + 1, word.size(), typed);
    return found;
#else
    return card.dsi ? _titlePath(typed, path, error) : _forwarderPath(typed, path, error);
#endif
}

// The part of `path` that is a symbolic link on the PC's side, or empty.
static std::string _linkOn(const CliCard& card, const std::string& path) {
    struct stat st;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (lstat((card.directory + part).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return part;
        if (end == std::string::npos) return "";
    }
}

// The card must hold it, as a title directory or a forwarder file; a link
// on the PC's side is neither, nor is what lies beyond one.
bool cliRemovable(const CliCard& card, const std::string& path, std::string* error) {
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

bool cliRemoveFromCard(const Frontend& frontend, const CliCard& card, const std::string& path) {
    const bool removed = deleteDir(frontend, path.c_str());
    // A forwarder is a file, which the deletion removes and yet reports as
    // no directory.
    return card.dsi ? removed : !fileExists((card.device() + path).c_str());
}

// A card mounted read-only, or a folder of it without write permission,
// would leave every file in place with "Fail" and no reason: such a removal
// is refused before it starts, with the cause.
bool cliRemovalWritable(const CliCard& card, const std::string& path, std::string* error) {
    const std::string host = cliHostPath(card, path);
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
