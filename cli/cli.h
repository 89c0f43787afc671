// brindlewick-cli: the system's own modules driven from a PC's command line.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend.h"
#include "platform.h"

// Exit statuses.
enum CliStatus {
    CLI_OK = 0,
    CLI_FAILED = 1,  // a game not installed, a problem found, a file not read
    CLI_USAGE = 64,  // bad use: one line on standard error
};

// Where a command reads and writes; `colour` when standard output is a
// terminal (colours, the icon; --color and NO_COLOR have the last word),
// `askable` when standard input is one.
struct CliIo {
    FILE* out = stdout;
    FILE* err = stderr;
    FILE* in = stdin;
    bool colour = false;
    bool askable = false;
};

// Runs one command line (without the program name).
int cliMain(const std::vector<std::string>& args, CliIo& io);

// ---- options (options.cpp)

// One option a command takes: "--sd" with a value, "--yes" without.
struct CliOption {
    const char* name;
    bool takesValue;
};

// A parsed command line: options in order, and the other words.
struct CliArgs {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> words;
    bool has(const std::string& name) const;
    std::string value(const std::string& name) const;  // the last one given
    int count(const std::string& name) const;
};

// False with the one-line complaint in `error`.
bool cliParse(const std::vector<std::string>& args, const std::vector<CliOption>& known,
              CliArgs* parsed, std::string* error);

// "brindlewick-cli CMD: TEXT (see brindlewick-cli CMD --help)", status 64.
int cliUsage(CliIo& io, const std::string& command, const std::string& text);
// "brindlewick-cli CMD: TEXT"; gives CLI_FAILED.
int cliFail(CliIo& io, const std::string& command, const std::string& text);

// ---- the card and the host platform (session.cpp)

// The card a command works on: the SD card in DSi mode or the flashcard in
// DS mode.
struct CliCard {
    bool dsi = true;
    std::string directory;  // host directory; empty: none
    const char* device() const { return dsi ? "sd:" : "fat:"; }
};

// --sd DIR or --fat DIR, exactly one, an existing directory. False with the
// complaint in `error`.
bool cliCardFrom(const CliArgs& args, CliCard* card, std::string* error);

// Resets the host platform, sets up both consoles as start-up does, mounts
// the card (when it has a directory) and the read-only "host:" device over
// the PC's files. False when the card did not mount.
bool cliStartHost(const CliCard& card, int language);

// Closes what the last command left open (the program image's stream).
void cliStopHost();

// Mounts the program image's embedded filesystem as "nitro:": `option`
// (--program) when given, else the card's own /Brindlewick.dsi or
// /Brindlewick.nds, else the one installed beside this program. `used` gets
// the image's path. False with the reason in `error`.
bool cliMountProgram(const std::string& option, const CliCard& card, std::string* used,
                     std::string* error);

// The device path of a host file: on the card when it lies inside it, else
// through "host:". Empty when the file does not exist.
std::string cliDevicePath(const CliCard& card, const std::string& hostPath);
// The host path of a card path ("/title/...", on the card's device).
std::string cliHostPath(const CliCard& card, const std::string& cardPath);

// ---- the PC's own files (session.cpp)

// Opens a regular file of the PC's for reading, never waiting on a FIFO;
// -1 with errno (EISDIR, ENXIO for anything else that is not a file).
int cliOpenPcFile(const char* path, struct stat* st);
// Fills in the reading side of a device whose files are the PC's descriptors
// (its file state an int): close, read, seek.
void cliDescriptorDevice(devoptab_t* device);

// ---- templates of one's own (template.cpp)

// Why the file at `path` (a path of the PC's) cannot serve as the template of
// the system-memory or the flashcard forwarder, as the installer would use
// it: a regular file holding a DSi header whose CRC holds, its banner area
// and the path field where the installer writes the game's path, apart and
// inside the file, and for system memory a title kind it takes. Empty when
// it can.
std::string cliTemplateProblem(const std::string& path, bool flashcard);
// False with "--template: 'PATH' is no ... template: WHY" in `error`.
bool cliCheckTemplate(const std::string& path, bool flashcard, std::string* error);
// Makes the file the template that installations copy ("nitro:/sdcard.nds"
// or "nitro:/flashcard.nds"), in place of the program image's, until the
// host is started again.
void cliServeTemplate(const std::string& path, bool flashcard);

// ---- the card's lock and safe reads (cardlock.cpp)

class HostCardLock;
// Takes the card's lock for a command that changes the card, waiting a short
// while for another run; false, after saying the card is busy (or cannot be
// used), when it is not taken.
bool cliLockCard(CliIo& io, const std::string& command, const CliCard& card, HostCardLock* lock);

// A card file opened for reading as the system opens it: beneath the card,
// no link followed, only a regular file. Null when it is none of that.
FILE* cliOpenCardFile(const CliCard& card, const std::string& cardPath);

// ---- the installation's log as plain lines (log.cpp)

// The log of a flow as plain lines: its colours as terminal colours (or
// none), control bytes as '?', bytes 0xA0-0xFF as their Latin-1 characters,
// tabs at the console's stops. Empty lines are held back until a line with
// text follows, so that none ends a log.
class CliLog {
  public:
    CliLog(FILE* out, bool colour) : out_(out), colour_(colour) {}
    // Text of the log in one colour (CONSOLE_COLOUR_*); '\n' ends a line.
    void add(const char* text, u8 colour);
    // A new log begins (the console clears its screen for it).
    void restart();
    // Drops the empty lines held back.
    void dropHeldBlanks() { heldBlanks_ = 0; }
    // Writes the part of the current line not yet written.
    void flush();
    // Ends the current line and drops blank lines still held back.
    void finish();
    // Writes a line of the command line's own in the log's place.
    void note(const std::string& text, u8 colour);
    // Collects lines instead of writing them (null: write them).
    void collect(std::vector<std::string>* lines) { collected_ = lines; }
    // A line that starts with `device` ("sd:") names a file of `directory`
    // on the PC: it is shown by that path.
    void nameDevice(const std::string& device, const std::string& directory) {
        devices_.push_back({device, directory});
    }

  private:
    void _byte(u8 byte, u8 colour);
    void _endLine();
    void _writeHeldBlanks();
    void _write(size_t from);
    FILE* out_;
    bool colour_;
    std::vector<std::string>* collected_ = nullptr;
    std::string text_;     // the current line's bytes
    std::string colours_;  // a colour per byte
    size_t shown_ = 0;     // bytes of it already written
    int heldBlanks_ = 0;
    std::vector<std::pair<std::string, std::string>> devices_;
};

// How the flows' questions are answered.
enum CliAnswer {
    CLI_ANSWER_ASK,  // ask on the terminal
    CLI_ANSWER_YES,
    CLI_ANSWER_NO,
};

// The command line's front end: what a flow reports goes into `log`, its
// questions are answered as `answer` says. In place while it lives.
class CliFrontend {
  public:
    CliFrontend(CliLog& log, CliAnswer answer, CliIo& io);
    ~CliFrontend();
    CliFrontend(const CliFrontend&) = delete;
    CliFrontend& operator=(const CliFrontend&) = delete;
    int questionsAsked() const { return questions_; }
    // The outcome the last flow reported; OUTCOME_FAILED before any.
    InstallOutcome outcome() const { return outcome_; }

  private:
    static CliFrontend& _of(void* context) { return *(CliFrontend*)context; }
    static void _log(void* context, LogKind kind, const char* text);
    static void _stepResult(void* context, StepResult result);
    static void _size(void* context, const char* label, unsigned long long bytes);
    static void _removed(void* context, const char* parent, const char* name, bool done);
    static bool _ask(void* context, QuestionKind kind, const char* text);
    static void _outcome(void* context, InstallOutcome outcome, const char* reason);
    static void _acknowledge(void* context, InstallOutcome outcome);
    bool _answer();
    CliLog& log_;
    CliAnswer answer_;
    CliIo& io_;
    Frontend record_;
    const Frontend* before_;
    int questions_ = 0;
    InstallOutcome outcome_ = OUTCOME_FAILED;
};

// ---- JSON (json.cpp)

// A JSON document written as it goes: values in order, commas and
// indentation looked after.
class CliJson {
  public:
    explicit CliJson(FILE* out) : out_(out) {}
    void beginObject(const char* key = nullptr);
    void endObject();
    void beginArray(const char* key = nullptr);
    void endArray();
    void string(const char* key, const std::string& value);  // console text
    void path(const char* key, const std::string& value);    // UTF-8, else U+FFFD
    void number(const char* key, long long value);
    void boolean(const char* key, bool value);
    void null(const char* key);
    void finish();  // the final newline

  private:
    void _key(const char* key);
    FILE* out_;
    std::vector<bool> first_;  // per open level: nothing written in it yet
};

// Bytes of a console string as JSON text: 0x80-0xFF as the Latin-1
// characters the console shows. Without `latin1` (names and paths of the
// PC's), UTF-8 is kept and every byte that is not part of a well-formed
// sequence becomes U+FFFD, so the text is always valid UTF-8.
std::string cliJsonEscape(const std::string& bytes, bool latin1 = true);

// ---- what the command line shows of console strings (log.cpp)

// A console string for a terminal: control bytes as '?', 0xA0-0xFF in UTF-8.
std::string cliPrintable(const std::string& bytes);
// A path or a message of the PC's for a terminal: its bytes as they are (file
// names are UTF-8 there), control bytes as '?'.
std::string cliPathText(const std::string& bytes);
// Hexadecimal, "%08x".
std::string cliHex8(u32 value);
// A size as the console prints it ("132.50KB").
std::string cliBytes(unsigned long long bytes);

// ---- the icon (icon.cpp)

struct CliIcon {
    u32 rgba[32][32];  // 0 where the icon is transparent
};
// Decodes the banner's 32x32 icon (4-bit tiles and a BGR555 palette).
void cliDecodeIcon(const u8* bitmap, const u16* palette, CliIcon* icon);
// Two pixels per character cell, in truecolour.
void cliDrawIcon(FILE* out, const CliIcon& icon);
// False with the reason in `error`.
bool cliWritePng(const std::string& path, const CliIcon& icon, std::string* error);
// The same PNG in memory.
bool cliPngBytes(const CliIcon& icon, std::string* bytes);

// ---- the installed titles and forwarders (titles.cpp)

struct CliTitle {
    std::string cardPath;   // "/title/00030004/41424344" or "/forwarders/game.nds"
    std::string imagePath;  // the content image's card path
    std::string category;   // "00030004"; empty for a forwarder
    std::string name;       // the directory's or the file's name
    bool haveImage = false;
    bool headerRead = false;
    u32 tidHigh = 0, tidLow = 0;
    std::string gameCode;
    std::string title;  // the first title line, as the console shows it
    unsigned long long size = 0;
    bool ours = false;
    std::string target;  // the path field, for ours
};

// The titles of the home-menu categories (DSi mode) or the forwarders under
// /forwarders (DS mode), read through the system's own readers. `templatePath`
// (a template in the program image, or empty) tells ours from others.
std::vector<CliTitle> cliReadTitles(const CliCard& card, const std::string& templatePath);

// --sd or --fat of `args`, the host started on it and the --template file
// served or the program image mounted; `templatePath` gets the card kind's
// template, or is empty (after a warning) without a program image. False
// with `status` set on bad use, a template that is none or a card that did
// not mount.
bool cliOpenCard(CliIo& io, const char* command, const CliArgs& args, CliCard* card,
                 std::string* templatePath, int* status);
// What list and check share: their options (--sd, --fat, --template,
// --program, --json, --help), --help printed, no further words, then
// cliOpenCard. False with
// `status` set when the command ends here.
bool cliStartCardCommand(const std::vector<std::string>& argv, CliIo& io, const char* command,
                         const char* help, CliArgs* args, CliCard* card,
                         std::string* templatePath, int* status);

// ---- what check finds (cmd_check.cpp)

struct CliProblem {
    std::string where;    // a card path, several joined, or "home menu"
    std::string problem;
    std::string action;
    std::vector<std::string> titles = {};  // the card paths it concerns, when more than one
};
// Every problem check reports for the card's titles, in its order.
std::vector<CliProblem> cliFindProblems(const CliCard& card, const std::vector<CliTitle>& titles);

// ---- what remove removes (cmd_remove.cpp)

// The card path of a title ID (SD card) or a forwarder's name (flashcard),
// as remove takes them. False with the complaint in `error`.
bool cliRemovalPath(const CliCard& card, const std::string& word, std::string* path,
                    std::string* error);
// True when the card holds that title directory or forwarder file itself,
// not through a link.
bool cliRemovable(const CliCard& card, const std::string& path, std::string* error);
// The deletion, with the system's report of every file on the lower console.
bool cliRemoveFromCard(const CliCard& card, const std::string& path);

// ---- the commands

int cliInfo(const std::vector<std::string>& args, CliIo& io);
int cliMake(const std::vector<std::string>& args, CliIo& io);
int cliInstall(const std::vector<std::string>& args, CliIo& io);
int cliList(const std::vector<std::string>& args, CliIo& io);
int cliCheck(const std::vector<std::string>& args, CliIo& io);
int cliRemove(const std::vector<std::string>& args, CliIo& io);
int cliSlots(const std::vector<std::string>& args, CliIo& io);
int cliServe(const std::vector<std::string>& args, CliIo& io);
