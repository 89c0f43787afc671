// What the command-line tests share: a command run in-process with its
// output captured, a small JSON reader, and cards with games on them.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "card_command.h"
#include "card_lock.h"
#include "cli.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "romwriter.h"
#include "shown.h"
#include "test_support.h"

namespace cli_fixture {

using romwriter::Bytes;

// The tests say when standard output is a terminal; a NO_COLOR of the
// developer's own must not turn their colours off.
inline const bool noColorCleared = (unsetenv("NO_COLOR"), true);

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readAll(FILE* f) {
    std::string text;
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

// One command line, in-process; `input` is what standard input holds, and
// `terminal` makes both ends look like a terminal.
inline CliRun runCli(const std::vector<std::string>& args, const std::string& input = "",
                     bool terminal = false) {
    CliIo io;
    io.out = tmpfile();
    io.err = tmpfile();
    io.in = tmpfile();
    fwrite(input.data(), 1, input.size(), io.in);
    rewind(io.in);
    io.colour = terminal;
    io.askable = terminal;
    CliRun run;
    run.status = cliMain(args, io);
    run.out = readAll(io.out);
    run.err = readAll(io.err);
    fclose(io.in);
    return run;
}

inline std::string shellQuoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The built brindlewick-cli as a child process, standard input empty;
// `prefix` (shell words) runs it, such as a command that changes its user.
inline CliRun runCliProgram(const std::vector<std::string>& args, const std::string& prefix = "") {
    testing_support::TempCard scratch;
    auto quoted = shellQuoted;
    std::string command = prefix + quoted(BRINDLEWICK_CLI);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command +=
        " </dev/null >" + quoted(scratch.path() + "/out") + " 2>" + quoted(scratch.path() + "/err");
    const int status = std::system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes out = scratch.read("/out"), err = scratch.read("/err");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

// What runs the program with `directory` read-only to it: as root, a mount
// namespace of its own where the directory is bound read-only; otherwise the
// folders' write permission taken away (`undo` gives it back). Empty, with
// `why`, when neither can be had here.
inline std::string readOnlyPrefix(const std::string& directory, std::string* why,
                                  std::string* undo) {
    if (geteuid() != 0) {
        const std::string dir = shellQuoted(directory);
        if (std::system(("chmod -R a-w " + dir).c_str()) != 0) return *why = "chmod failed", "";
        *undo = "chmod -R u+w " + dir;
        return " ";
    }
    const std::string prefix =
        "unshare -m sh -c 'mount --bind \"$0\" \"$0\" && "
        "mount -o remount,bind,ro \"$0\" && exec \"$@\"' " +
        shellQuoted(directory) + " ";
    // The mount must be had, and must refuse a change.
    if (std::system((prefix + "true 2>/dev/null").c_str()) != 0 ||
        std::system(
            (prefix + "mkdir " + shellQuoted(directory + "/.probe") + " 2>/dev/null").c_str()) ==
            0) {
        rmdir((directory + "/.probe").c_str());
        return *why = "no mount namespace to mount a card read-only in (unshare -m)", "";
    }
    return prefix;
}

// What runs the program as a user who is not root, for permissions to count.
inline std::string unprivilegedPrefix(std::string* why) {
    if (geteuid() != 0) return " ";
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        return *why = "no setpriv to run as another user", "";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

inline bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : lines(text))
        if (l == line) return true;
    return false;
}

// Whether `text` is valid UTF-8, by the C library's converter.
inline bool validUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == (iconv_t)-1) return ADD_FAILURE() << "no UTF-8 converter", false;
    std::string in = text, out(text.size() * 4 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t fromLeft = in.size(), toLeft = out.size();
    const bool valid = iconv(cd, &from, &fromLeft, &to, &toLeft) != (size_t)-1 && fromLeft == 0;
    iconv_close(cd);
    return valid;
}

// ---------------------------------------------------------------------------
// JSON, as far as the commands write it

struct Json {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    const Json& operator[](size_t i) const { return items.at(i); }
    bool has(const std::string& key) const { return members.count(key) > 0; }
    size_t size() const { return kind == ARRAY ? items.size() : members.size(); }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : s_(text) {}
    Json document() {
        Json value = _value();
        _space();
        if (at_ != s_.size()) _fail("text after the document");
        return value;
    }
    bool failed() const { return failed_; }

  private:
    void _fail(const char* why) {
        if (!failed_) ADD_FAILURE() << "bad JSON at " << at_ << ": " << why << "\n" << s_;
        failed_ = true;
        at_ = s_.size();
    }
    void _space() {
        while (at_ < s_.size() && isspace((unsigned char)s_[at_])) at_++;
    }
    bool _take(char c) {
        _space();
        if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
        return false;
    }
    bool _word(const char* w) {
        size_t n = strlen(w);
        if (s_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    static void _utf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            *out += (char)code;
        } else if (code < 0x800) {
            *out += (char)(0xC0 | code >> 6);
            *out += (char)(0x80 | (code & 0x3F));
        } else {
            *out += (char)(0xE0 | code >> 12);
            *out += (char)(0x80 | ((code >> 6) & 0x3F));
            *out += (char)(0x80 | (code & 0x3F));
        }
    }
    std::string _string() {
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if ((unsigned char)c < 0x20) _fail("control byte in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = at_ < s_.size() ? s_[at_++] : 0;
            if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == '"' || e == '\\' || e == '/')
                out += e;
            else if (e == 'u' && at_ + 4 <= s_.size()) {
                _utf8(&out, (unsigned)std::stoul(s_.substr(at_, 4), nullptr, 16));
                at_ += 4;
            } else
                _fail("bad escape");
        }
        if (!_take('"')) _fail("unterminated string");
        return out;
    }
    Json _value() {
        Json v;
        _space();
        if (_take('{')) {
            v.kind = Json::OBJECT;
            if (_take('}')) return v;
            do {
                if (!_take('"')) return _fail("key expected"), v;
                std::string key = _string();
                if (!_take(':')) return _fail("':' expected"), v;
                v.members[key] = _value();
            } while (_take(','));
            if (!_take('}')) _fail("'}' expected");
        } else if (_take('[')) {
            v.kind = Json::ARRAY;
            if (_take(']')) return v;
            do v.items.push_back(_value());
            while (_take(','));
            if (!_take(']')) _fail("']' expected");
        } else if (_take('"')) {
            v.kind = Json::STRING;
            v.text = _string();
        } else if (_word("true") || _word("false")) {
            v.kind = Json::BOOL;
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
        } else if (_word("null")) {
            v.kind = Json::NUL;
        } else {
            size_t end = at_;
            while (end < s_.size() && (isdigit((unsigned char)s_[end]) || s_[end] == '-')) end++;
            if (end == at_) return _fail("value expected"), v;
            v.kind = Json::NUMBER;
            v.number = std::stoll(s_.substr(at_, end - at_));
            at_ = end;
        }
        return v;
    }
    const std::string& s_;
    size_t at_ = 0;
    bool failed_ = false;
};

inline Json parseJson(const std::string& text) {
    return JsonReader(text).document();
}

// ---------------------------------------------------------------------------
// Cards

inline std::string programImage() {
    return testing_support::builtImage("Brindlewick.dsi");
}

// A game image: a plain DS image with a version 1 banner and a game code of
// its own, unless the caller changes the spec.
inline romwriter::RomSpec gameSpec(const std::string& gameCode, const std::string& title) {
    romwriter::RomSpec spec;
    spec.gameTitle = "GAME" + gameCode;
    spec.gameCode = gameCode;
    spec.makerCode = "01";
    spec.banner = romwriter::BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16(title + "\nA test game\nBrindlewick tests");
    spec.banner->iconSeed = (uint8_t)gameCode[3];
    return spec;
}

// A DSiWare title as system memory takes it.
inline romwriter::RomSpec dsiwareSpec(const std::string& gameCode, const std::string& title) {
    romwriter::RomSpec spec = gameSpec(gameCode, title);
    spec.dsi = true;
    spec.unitCode = 0x03;
    spec.tidHigh = 0x00030004;
    return spec;
}

// A card with the program image at its root, as on the console.
struct CardWithProgram {
    testing_support::TempCard card;
    CardWithProgram() { card.write("/Brindlewick.dsi", romwriter::readFile(programImage())); }
    std::string dir() const { return card.path(); }
};

inline std::string titleDir(uint32_t low, uint32_t high = 0x00030004) {
    char path[64];
    snprintf(path, sizeof path, "/title/%08x/%08x", high, low);
    return path;
}

inline uint32_t tidLowOf(const std::string& code) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

}  // namespace cli_fixture
