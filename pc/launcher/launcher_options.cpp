// The launcher's command line: parsing, checks and the help text.
#include "launcher_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static constexpr int LANGUAGE_LAST = 7;
static constexpr size_t MAX_SCRIPT_BYTES = 16 * 1024 * 1024;

const char launcherHelp[] =
    "Usage: brindlewick [--sd DIR] [--fat DIR] [--ds] [--language N]\n"
    "                   [--keys SCRIPT | --keys-file FILE] [--dump FILE] [--] [ARG...]\n"
    "\n"
    "Runs Brindlewick on this computer. Host directories stand for the DSi's SD\n"
    "card and the flashcard. Both screens are drawn in the terminal; with a key\n"
    "script the program runs headless instead and writes snapshots of the screens.\n"
    "\n"
    "  --sd DIR          the directory that is the DSi's SD card (sd:);\n"
    "                    mounted only in DSi mode\n"
    "  --fat DIR         the directory that is the flashcard (fat:)\n"
    "  --ds              DS mode: no DSi hardware, sd: is not mounted\n"
    "  --language N      firmware language, 0 to 7: 0 Japanese, 1 English (default),\n"
    "                    2 French, 3 German, 4 Italian, 5 Spanish, 6 Chinese, 7 Korean\n"
    "  --keys SCRIPT     run headless, driven by the key script SCRIPT\n"
    "  --keys-file FILE  run headless, driven by the key script in FILE\n"
    "  --dump FILE       where headless snapshots go (default: standard output)\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "  ARG...            the program's argv as a console launcher passes it; the\n"
    "                    first is the program's own image, such as\n"
    "                    sd:/Brindlewick.dsi (with none, argc is 0)\n"
    "\n"
    "Key scripts: tokens separated by spaces, tabs, newlines or commas; '#' starts\n"
    "a comment to the end of the line.\n"
    "  A B X Y L R START SELECT UP DOWN LEFT RIGHT  a press, any case: held for one\n"
    "                                               sample, released at the next\n"
    "  DOWN+A                                       several buttons pressed together\n"
    "  A*N                                          held for N samples, then released\n"
    "  wait  wait:N                                 one or N samples with nothing held\n"
    "  dump                                         a snapshot of both screens\n"
    "When the program ends, a final snapshot is written and the status is 0; when\n"
    "it waits for a button after the script's last step, the same with status 2.\n"
    "Bad options, directories, languages or key scripts give status 64.\n"
    "\n"
    "Terminal keys: arrows D-pad, x A, z B, s X, a Y, q L, w R, Enter START,\n"
    "Backspace SELECT; Ctrl-C quits.\n";

static bool _fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

static bool _checkDirectory(const char* option, const std::string& path, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return _fail(error, std::string(option) + ": '" + path + "': " + strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return _fail(error, std::string(option) + ": '" + path + "' is not a directory");
    }
    return true;
}

static bool _parseLanguage(const std::string& text, int* language, std::string* error) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '0' + LANGUAGE_LAST) {
        *language = text[0] - '0';
        return true;
    }
    return _fail(error, "--language: '" + text + "' is not a language code from 0 to 7");
}

static bool _readScript(const std::string& path, std::string* script, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return _fail(error, "--keys-file: cannot read '" + path + "': " + strerror(errno));
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && script->size() <= MAX_SCRIPT_BYTES) {
        script->append(buffer, n);
    }
    int readError = ferror(f) ? errno : 0;
    fclose(f);
    if (readError) {
        return _fail(error, "--keys-file: cannot read '" + path + "': " + strerror(readError));
    }
    if (script->size() > MAX_SCRIPT_BYTES) {
        return _fail(error, "--keys-file: '" + path + "' is too large for a key script");
    }
    return true;
}

struct ValueOption {
    const char* name;
    std::string LauncherOptions::*field;  // null: handled apart
};

static const ValueOption valueOptions[] = {
    {"--sd", &LauncherOptions::sd},     {"--fat", &LauncherOptions::fat},
    {"--dump", &LauncherOptions::dump}, {"--keys", &LauncherOptions::script},
    {"--keys-file", nullptr},           {"--language", nullptr},
};

// The values as given, before any check; "--keys-file" and "--language" go to
// `keysFile` and `language`.
struct RawOptions {
    std::vector<std::string> seen;
    std::string keysFile;
    std::string language;
};

static bool _takeValue(const ValueOption& option, const std::string& value, LauncherOptions* o,
                       RawOptions* raw, std::string* error) {
    for (const std::string& name : raw->seen) {
        if (name == option.name) return _fail(error, name + " is given twice");
    }
    raw->seen.push_back(option.name);
    if (option.field) {
        o->*option.field = value;
    } else if (strcmp(option.name, "--keys-file") == 0) {
        raw->keysFile = value;
    } else {
        raw->language = value;
    }
    return true;
}

static bool _parseOption(int argc, char** argv, int* i, LauncherOptions* o, RawOptions* raw,
                         std::string* error) {
    std::string word = argv[*i];
    if (word == "--help" || word == "-h") {
        o->help = true;
        return true;
    }
    if (word == "--version") {
        o->version = true;
        return true;
    }
    if (word == "--ds") {
        o->ds = true;
        return true;
    }
    for (const ValueOption& option : valueOptions) {
        if (word != option.name) continue;
        if (*i + 1 >= argc) return _fail(error, word + " needs a value (see --help)");
        *i += 1;
        return _takeValue(option, argv[*i], o, raw, error);
    }
    return _fail(error, "unknown option '" + word + "' (see --help)");
}

static bool _given(const RawOptions& raw, const char* name) {
    for (const std::string& seen : raw.seen) {
        if (seen == name) return true;
    }
    return false;
}

static bool _check(LauncherOptions* o, const RawOptions& raw, std::string* error) {
    bool keys = _given(raw, "--keys"), keysFile = _given(raw, "--keys-file");
    if (keys && keysFile) return _fail(error, "--keys and --keys-file cannot be used together");
    if (_given(raw, "--language") && !_parseLanguage(raw.language, &o->language, error)) {
        return false;
    }
    if (_given(raw, "--sd") && !_checkDirectory("--sd", o->sd, error)) return false;
    if (_given(raw, "--fat") && !_checkDirectory("--fat", o->fat, error)) return false;
    if (_given(raw, "--dump") && o->dump.empty()) return _fail(error, "--dump needs a file name");
    if (keysFile && !_readScript(raw.keysFile, &o->script, error)) return false;
    o->headless = keys || keysFile;
    return true;
}

bool parseLauncherOptions(int argc, char** argv, LauncherOptions* o, std::string* error) {
    RawOptions raw;
    int i = 1;
    for (; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--") {
            i++;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;  // the first ARG; "-" is one too
        if (!_parseOption(argc, argv, &i, o, &raw, error)) return false;
        if (o->help || o->version) return true;
    }
    for (; i < argc; i++) o->args.push_back(argv[i]);
    return _check(o, raw, error);
}
