// make: the forwarder an installation would build, written to a file.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it takes
#include <bcrypt.h>

#include "wide.h"
#endif
#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "install.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"

static const char* const MAKE_HELP =
    "Usage: brindlewick-cli make IMAGE --for sd|flashcard --path PATH -o OUT\n"
    "                            [--template FILE] [--program FILE]\n"
    "                            [--title TEXT] [--title-for LANG=TEXT]\n"
    "                            [--icon IMAGE] [--banner FILE]\n"
    "\n"
    "Writes to OUT the forwarder image that an installation builds for the game\n"
    "IMAGE when it lies at PATH on the card, byte for byte, without touching any\n"
    "card. For the SD card an installation may still give the title a random game\n"
    "code and title ID (--randomize, or a game code of ####) as it installs it.\n"
    "\n"
    "  --for sd|flashcard  the system-memory or the flashcard forwarder\n"
    "  --path PATH         the game's path on the card, such as /roms/game.nds,\n"
    "                      which the forwarder starts\n"
    "  -o, --output OUT    the file to write\n"
    "  --template FILE     the template to build from, in place of the one in the\n"
    "                      program image\n"
    "  --program FILE      the program image whose template to use (default: the\n"
    "                      installed one)\n"
    "%s"
    "\n"
    "Without --title, --icon or --banner the forwarder carries the game's own\n"
    "banner, as an installation on the console builds it. On success one line\n"
    "names the file written.\n"
    "OUT may not be IMAGE, the template or the program image, by whatever path.\n"
    "A --template FILE is checked as the installer uses it first.\n";

static const char* const FORWARDER = "/forwarder.nds";

// A private directory standing for a card, gone with the object.
struct ScratchCard {
    std::string path;
    std::string base;  // where it was to be made
    int error = 0;     // why it was not
    ScratchCard() {
#ifdef _WIN32
        // A fresh name in the user's temporary folder, made by this call alone.
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec).string();
        while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
        for (int attempt = 0; attempt < 100 && path.empty(); attempt++) {
            unsigned char random[6];
            char name[16];
            if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))
                break;
            snprintf(name, sizeof name, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                     random[3], random[4], random[5]);
            const std::string candidate = base + "\\brindlewick-cli-" + name;
            if (CreateDirectoryW(hostWide(candidate).c_str(), nullptr))
                path = candidate;
            else if (GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (path.empty()) error = EACCES;
#else
        const char* tmp = getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
        std::string pattern = base + "/brindlewick-cli-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            path = name.data();
        else
            error = errno;
#endif
    }
    ~ScratchCard() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

static bool _copyOut(const std::string& from, const std::string& to, std::string* error) {
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = in ? fopen(to.c_str(), "wb") : nullptr;
    bool copied = out != nullptr;
    char buffer[65536];
    for (size_t n; copied && (n = fread(buffer, 1, sizeof(buffer), in)) > 0;)
        copied = fwrite(buffer, 1, n, out) == n;
    copied = copied && !ferror(in);
    int cause = errno;
    // What is still buffered reaches the file only on the close.
    if (out && fclose(out) != 0 && copied) {
        copied = false;
        cause = errno;
    }
    if (in) fclose(in);
    if (!copied) *error = "cannot write '" + to + "': " + strerror(cause);
    return copied;
}

// One file, whatever the paths: a link, a second name or "./" make no
// difference.
static bool _sameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
    // Windows' stat gives no file number: the volume's serial and the file ID.
    return hostSameFile(a, b);
#endif
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// False, with the complaint, when OUT is `input`; the build would replace it.
static bool _notOutput(CliIo& io, const CliArgs& args, const std::string& input, const char* what) {
    if (!_sameFile(args.value("-o"), input)) return true;
    cliFail(io, "make",
            "-o: '" + args.value("-o") + "' is " + what + " '" + input +
                "' itself; the forwarder goes to another file");
    return false;
}

static void _printLog(FILE* to, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) fprintf(to, "%s\n", line.c_str());
}

static int _build(CliIo& io, const CliArgs& args, bool flashcard, const BannerOverride* override) {
    ScratchCard scratch;
    if (scratch.path.empty())
        return cliFail(io, "make",
                       "cannot make a scratch directory in '" + scratch.base +
                           "' (TMPDIR): " + strerror(scratch.error));
    const CliCard card{true, scratch.path};
    if (!cliStartHost(card, 1)) return cliFail(io, "make", "cannot use " + scratch.path);
    std::string source = flashcard ? FLASHCARD_TEMPLATE : SDCARD_TEMPLATE, error;
    if (args.has("--template")) {
        if (!cliCheckTemplate(args.value("--template"), flashcard, &error))
            return cliFail(io, "make", error);
        source = cliDevicePath(CliCard{}, args.value("--template"));
        if (source.empty())
            return cliFail(io, "make",
                           "--template: cannot read '" + args.value("--template") + "'");
    } else if (std::string program;
               !cliMountProgram(args.value("--program"), CliCard{}, &program, &error)) {
        return cliFail(io, "make", error);
    } else if (program.rfind("host:", 0) == 0 &&
               !_notOutput(io, args, program.substr(5), "the program image")) {
        return CLI_FAILED;
    }
    const std::string target = cliDevicePath(CliCard{}, args.words[0]);
    if (target.empty()) return cliFail(io, "make", args.words[0] + ": " + strerror(errno));
    std::vector<std::string> lines;
    CliLog log(io.err, false);
    log.collect(&lines);
    bool built;
    int questions;
    {
        CliFrontend frontend(log, CLI_ANSWER_YES, io);
        frontend.nameDevice("host:", "");
        frontend.nameDevice("sd:", scratch.path);
        built = buildForwarder(frontend.record(), target.c_str(), args.value("--path").c_str(),
                               source.c_str(), (std::string("sd:") + FORWARDER).c_str(), flashcard,
                               override);
        questions = frontend.questionsAsked();
    }
    if (!built || questions) _printLog(io.err, lines);
    if (!built) return CLI_FAILED;
    if (!_copyOut(scratch.path + FORWARDER, args.value("-o"), &error))
        return cliFail(io, "make", error);
    fprintf(io.out, "Wrote %s: the %s forwarder of %s, which starts %s.\n",
            cliPathText(args.value("-o")).c_str(), flashcard ? "flashcard" : "system-memory",
            cliPathText(args.words[0]).c_str(), cliPathText(args.value("--path")).c_str());
    return CLI_OK;
}

int cliMake(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error;
    std::vector<CliOption> known = {{"--for", true},    {"--path", true},     {"-o", true},
                                    {"--output", true}, {"--template", true}, {"--program", true},
                                    {"--help", false}};
    known.insert(known.end(), CLI_OWN_BANNER_OPTIONS.begin(), CLI_OWN_BANNER_OPTIONS.end());
    if (!cliParse(argv, known, &args, &error)) return cliUsage(io, "make", error);
    if (args.has("--help")) return fprintf(io.out, MAKE_HELP, CLI_OWN_BANNER_HELP), CLI_OK;
    for (auto& option : args.options)
        if (option.first == "--output") option.first = "-o";
    if (args.words.size() != 1) return cliUsage(io, "make", "name one IMAGE");
    const std::string kind = args.value("--for");
    if (kind != "sd" && kind != "flashcard")
        return cliUsage(io, "make", "--for takes sd or flashcard");
    if (args.value("--path").empty() || args.value("--path")[0] != '/')
        return cliUsage(io, "make",
                        "--path takes the game's path on the card, such as /roms/game.nds");
    if (args.value("-o").empty()) return cliUsage(io, "make", "-o OUT is needed");
    if (args.has("--template") && args.has("--program"))
        return cliUsage(io, "make", "give --template or --program, not both");
    if (!_notOutput(io, args, args.words[0], "the game image") ||
        (args.has("--template") &&
         !_notOutput(io, args, args.value("--template"), "the template")) ||
        (args.has("--program") &&
         !_notOutput(io, args, args.value("--program"), "the program image")))
        return CLI_FAILED;
    BannerOverride override;
    if (!cliOwnBanner(args, &override, &error)) return cliFail(io, "make", error);
    return _build(io, args, kind == "flashcard", cliOverrideEmpty(override) ? nullptr : &override);
}
