// What the flows report, as the command line's lines.
#pragma once

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "card.h"
#include "flow_text.h"
#include "frontend.h"

// The log of a flow as plain lines, each piece in its tone (as terminal
// colours, or none). A piece shows as soon as it is added, so that a step's
// line shows before the step blocks.
class CliLog {
  public:
    CliLog(FILE* out, bool colour) : out_(out), colour_(colour) {}
    // Text without line breaks, printable as it is.
    void add(const std::string& text, FlowTone tone);
    // Ends the current line (an empty one when nothing was added).
    void endLine();
    void line(const std::string& text, FlowTone tone) {
        add(text, tone);
        endLine();
    }
    // Ends the current line if one is open.
    void finish();
    // Collects lines instead of writing them (null: write them).
    void collect(std::vector<std::string>* lines) { collected_ = lines; }

  private:
    FILE* out_;
    bool colour_;
    std::vector<std::string>* collected_ = nullptr;
    bool open_ = false;  // a line has pieces and no end yet
};

// How the flows' questions are answered.
enum CliAnswer {
    CLI_ANSWER_ASK,  // ask on the terminal
    CLI_ANSWER_YES,
    CLI_ANSWER_NO,
};

// The command line's front end: what a flow reports goes into `log`, its
// questions are answered as `answer` says. Hand record() to the flow.
class CliFrontend {
  public:
    CliFrontend(CliLog& log, CliAnswer answer, CliIo& io);
    ~CliFrontend();
    CliFrontend(const CliFrontend&) = delete;
    CliFrontend& operator=(const CliFrontend&) = delete;
    const Frontend& record() const { return record_; }
    // A path on `device` ("sd:") names a file of `directory` on the PC: it is
    // shown by that path.
    void nameDevice(const std::string& device, const std::string& directory) {
        devices_.push_back({device, directory});
    }
    int questionsAsked() const { return questions_; }
    // The last flow's end (a failure when what it wrote did not reach the
    // card); a failure before any.
    const Outcome& outcome() const { return outcome_; }

  private:
    static CliFrontend& _of(void* context) { return *(CliFrontend*)context; }
    static bool _begin(void* context, const FlowStart& start);
    static void _end(void* context, const Outcome& outcome);
    static void _stepBegun(void* context, StepKind step, CardKind card);
    static void _stepEnded(void* context, StepKind step, StepResult result);
    static void _event(void* context, const Event& event);
    static void _removed(void* context, const char* parent, const char* name, bool done);
    static bool _ask(void* context, const Question& question);
    bool _answer();
    std::string _shownPath(const char* path) const;
    CliLog& log_;
    CliAnswer answer_;
    CliIo& io_;
    Frontend record_;
    std::vector<std::pair<std::string, std::string>> devices_;
    // The flow under way, its paths kept.
    FlowStart flow_ = {FLOW_INSTALL_TITLE, CARD_SD, ""};
    std::string game_, output_;
    int questions_ = 0;
    Outcome outcome_ = {.kind = OUTCOME_FAILED};
    std::string outcomePath_, syncPath_;
};
