// The launcher: sets the host platform up and runs the system's main.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flowlock.h"
#include "host.h"
#include "launcher_options.h"
#include "terminal.h"

int brindlewickMain(int argc, char** argv);

static constexpr int USAGE_STATUS = 64;

// One line on standard error; bytes that could break the line or reach the
// terminal as controls (from paths and scripts) show as '?'.
static int _refuse(const std::string& message) {
    std::string line = "brindlewick: " + message;
    for (char& c : line) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    fprintf(stderr, "%s\n", line.c_str());
    return USAGE_STATUS;
}

// The console's own screen says only that mounting failed; the launcher
// says why on the terminal once the screens are gone (a key script's run
// stays as quiet as the console).
static const char NO_CARD_HINT[] =
    "brindlewick: no card given, so the program finds none: pass --sd DIR (the DSi's SD card) "
    "or --fat DIR (a flashcard)\n";

static bool _noCard(const LauncherOptions& o) {
    return o.fat.empty() && (o.ds || o.sd.empty());
}

// The cards whose locks the console's installations take.
static std::vector<std::string> _cards(const LauncherOptions& o) {
    std::vector<std::string> cards;
    if (!o.sd.empty() && !o.ds) cards.push_back(o.sd);
    if (!o.fat.empty()) cards.push_back(o.fat);
    return cards;
}

static void _configure(const LauncherOptions& o) {
    hostReset();
    hostSetDSiMode(!o.ds);
    hostSetLanguage(o.language);
    if (!o.sd.empty() && !o.ds) hostSetCardDirectory("sd", o.sd.c_str());
    if (!o.fat.empty()) hostSetCardDirectory("fat", o.fat.c_str());
    hostSetProgramPath(o.args.empty() ? nullptr : o.args[0].c_str());
    flowLockStart(_cards(o));
}

// The system's argv, null-terminated as a C runtime passes it.
static int _runSystem(const LauncherOptions& o) {
    std::vector<std::string> args = o.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    brindlewickMain(static_cast<int>(args.size()), argv.data());
    return 0;
}

static int _runHeadless(const LauncherOptions& o) {
    FILE* dump = nullptr;
    if (!o.dump.empty()) {
        dump = fopen(o.dump.c_str(), "w");
        if (!dump) return _refuse("--dump: cannot write '" + o.dump + "': " + strerror(errno));
    }
    std::string error;
    _configure(o);
    if (!hostLoadKeyScript(o.script, &error)) {
        if (dump) fclose(dump);
        return _refuse(error);
    }
    hostSetFrameMode(HOST_FRAMES_HEADLESS);
    hostSetSnapshotOutput(dump ? dump : stdout);
    _runSystem(o);
    hostWriteSnapshot();
    const int unwritten = hostSnapshotError();
    if (dump && fclose(dump) != 0 && !unwritten)
        return _refuse("--dump: cannot write '" + o.dump + "'");
    if (unwritten)
        return _refuse((dump ? "--dump: cannot write '" + o.dump + "': "
                             : std::string("cannot write the snapshots: ")) +
                       strerror(unwritten));
    return 0;
}

static int _runInteractive(const LauncherOptions& o) {
    std::string error;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return _refuse("needs a terminal, or a key script with --keys or --keys-file");
    }
    _configure(o);
    if (!terminalStart(&error)) return _refuse(error);
    hostSetFrameMode(HOST_FRAMES_INTERACTIVE);
    hostSetFrameHook(terminalFrame);
    _runSystem(o);
    terminalRestore();
    if (_noCard(o)) fputs(NO_CARD_HINT, stderr);
    return 0;
}

int main(int argc, char** argv) {
    LauncherOptions options;
    std::string error;
    if (!parseLauncherOptions(argc, argv, &options, &error)) return _refuse(error);
    if (options.help) {
        fputs(launcherHelp, stdout);
        return 0;
    }
    if (options.version) {
        printf("brindlewick %s\n", BRINDLEWICK_VERSION);
        return 0;
    }
    return options.headless ? _runHeadless(options) : _runInteractive(options);
}
