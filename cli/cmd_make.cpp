// make: the forwarder an installation would build, written to a file.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "cli.h"
#include "install.h"

static const char* const MAKE_HELP =
    "Usage: brindlewick-cli make IMAGE --for sd|flashcard --path PATH -o OUT\n"
    "                            [--template FILE] [--program FILE]\n"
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
    "                      installed one)\n";

static const char* const FORWARDER = "/forwarder.nds";

// A private directory standing for a card, gone with the object.
struct _ScratchCard {
    std::string path;
    _ScratchCard() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brindlewick-cli-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path = name.data();
    }
    ~_ScratchCard() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

static bool _copyOut(const std::string& from, const std::string& to, std::string* error) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        *error = "cannot write '" + to + "': " + strerror(errno);
        return false;
    }
    out << in.rdbuf();
    out.close();
    if (!out) *error = "cannot write '" + to + "'";
    return (bool)out;
}

static void _printLog(FILE* to, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) fprintf(to, "%s\n", line.c_str());
}

static int _build(CliIo& io, const CliArgs& args, bool flashcard) {
    _ScratchCard scratch;
    if (scratch.path.empty()) return cliFail(io, "make", "cannot make a scratch directory");
    const CliCard card{true, scratch.path};
    if (!cliStartHost(card, 1)) return cliFail(io, "make", "cannot use " + scratch.path);
    std::string source = flashcard ? FLASHCARD_TEMPLATE : SDCARD_TEMPLATE, error;
    if (args.has("--template")) {
        source = cliDevicePath(CliCard{}, args.value("--template"));
        if (source.empty())
            return cliFail(io, "make",
                           "--template: cannot read '" + args.value("--template") + "'");
    } else if (std::string program;
               !cliMountProgram(args.value("--program"), CliCard{}, &program, &error)) {
        return cliFail(io, "make", error);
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
        built = buildForwarder(target.c_str(), args.value("--path").c_str(), source.c_str(),
                               (std::string("sd:") + FORWARDER).c_str(), flashcard);
        questions = frontend.questionsAsked();
    }
    if (!built || questions) _printLog(io.err, lines);
    if (!built) return CLI_FAILED;
    if (!_copyOut(scratch.path + FORWARDER, args.value("-o"), &error))
        return cliFail(io, "make", error);
    return CLI_OK;
}

int cliMake(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error;
    if (!cliParse(argv,
                  {{"--for", true},
                   {"--path", true},
                   {"-o", true},
                   {"--output", true},
                   {"--template", true},
                   {"--program", true},
                   {"--help", false}},
                  &args, &error))
        return cliUsage(io, "make", error);
    if (args.has("--help")) return fputs(MAKE_HELP, io.out), CLI_OK;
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
    return _build(io, args, kind == "flashcard");
}
