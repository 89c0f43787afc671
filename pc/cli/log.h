// What the flows report, as the command line's lines.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "card.h"
#include "frontend.h"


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

