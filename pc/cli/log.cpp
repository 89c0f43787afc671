// The flows' reports as plain lines, and the answers to their questions.
#include "log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flow_sync.h"
#include "report_words.h"
#include "shown.h"

static const char* const RESET = "\x1b[0m";

static const char* _terminalColour(FlowTone tone) {
    switch (tone) {
        case TONE_BAD:
            return "\x1b[31m";
        case TONE_WARN:
            return "\x1b[33m";
        case TONE_GOOD:
            return "\x1b[92m";
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------
// CliLog

void CliLog::add(const std::string& text, FlowTone tone) {
    const char* colour = colour_ ? _terminalColour(tone) : nullptr;
    const std::string piece = colour ? colour + text + RESET : text;
    if (collected_) {
        if (!open_) collected_->push_back("");
        collected_->back() += piece;
    } else {
        fputs(piece.c_str(), out_);
        fflush(out_);
    }
    open_ = true;
}

void CliLog::endLine() {
    if (collected_) {
        if (!open_) collected_->push_back("");
    } else {
        fputc('\n', out_);
        fflush(out_);
    }
    open_ = false;
}

void CliLog::finish() {
    if (open_) endLine();
}

// ---------------------------------------------------------------------------
// CliFrontend

CliFrontend::CliFrontend(CliLog& log, CliAnswer answer, CliIo& io)
    : log_(log), answer_(answer), io_(io) {
    record_ = {};
    record_.context = this;
    record_.begin = _begin;
    record_.end = _end;
    record_.stepBegun = _stepBegun;
    record_.stepEnded = _stepEnded;
    record_.event = _event;
    record_.removed = _removed;
    record_.ask = _ask;
}

CliFrontend::~CliFrontend() {
    log_.finish();
}

std::string CliFrontend::_shownPath(const char* path) const {
    std::string shown = path ? path : "";
    for (const auto& [device, directory] : devices_)
        if (shown.compare(0, device.size(), device) == 0) {
            shown.replace(0, device.size(), directory);
            break;
        }
    return shown;
}

bool CliFrontend::_begin(void* context, const FlowStart& start) {
    CliFrontend& self = _of(context);
    self.game_ = self._shownPath(start.game);
    self.output_ = self._shownPath(start.output);
    self.flow_ = start;
    self.flow_.game = self.game_.c_str();
    self.flow_.output = start.output ? self.output_.c_str() : nullptr;
    self.log_.finish();
    self.log_.line(flowHeading(self.flow_), TONE_HEADING);
    flowHoldSyncs();
    return true;
}

void CliFrontend::_stepBegun(void* context, StepKind step, CardKind card) {
    _of(context).log_.add(flowStepText(step, card), TONE_PLAIN);
}

void CliFrontend::_stepEnded(void* context, StepKind, StepResult result) {
    CliLog& log = _of(context).log_;
    log.line(stepResultWord(result), stepResultGood(result) ? TONE_GOOD : TONE_BAD);
}

void CliFrontend::_event(void* context, const Event& event) {
    CliFrontend& self = _of(context);
    const std::string path = self._shownPath(event.path);
    Event shown = event;
    shown.path = event.path ? path.c_str() : nullptr;
    const std::string text = flowEventText(self.flow_, shown);
    if (text.empty()) return;
    self.log_.finish();
    self.log_.line(text, event.kind == EVENT_METADATA_FAILED ? TONE_BAD : TONE_PLAIN);
}

void CliFrontend::_removed(void* context, const char* parent, const char* name, bool done) {
    CliFrontend& self = _of(context);
    std::string path = cliPathText(self._shownPath(parent));
    if (name) path += "/" + cliPathText(name);
    self.log_.add(path + "...", TONE_PLAIN);
    self.log_.line(removalWord(done), done ? TONE_GOOD : TONE_BAD);
}

static bool _readAnswer(CliIo& io, bool* yes) {
    char line[64];
    while (true) {
        fputs("Answer y or n: ", io.out);
        fflush(io.out);
        if (!fgets(line, sizeof(line), io.in)) return false;
        if (line[0] == 'y' || line[0] == 'Y') *yes = true;
        if (line[0] == 'n' || line[0] == 'N') *yes = false;
        if (strchr("yYnN", line[0]) && line[0]) return true;
    }
}

// The question as the log shows it, then its answer.
bool CliFrontend::_ask(void* context, const Question& question) {
    CliFrontend& self = _of(context);
    const std::string path = self._shownPath(question.path);
    Question shown = question;
    shown.path = question.path ? path.c_str() : nullptr;
    self.log_.finish();
    self.log_.line(flowQuestionText(shown), TONE_WARN);
    return self._answer();
}

bool CliFrontend::_answer() {
    questions_++;
    bool yes = answer_ == CLI_ANSWER_YES;
    if (answer_ == CLI_ANSWER_ASK && !_readAnswer(io_, &yes)) {
        yes = false;
        fputc('\n', io_.out);
    }
    if (answer_ != CLI_ANSWER_ASK) log_.line(yes ? "> yes" : "> no", TONE_PLAIN);
    return yes;
}

// One verdict: the cause of a failure and the line that closes the flow;
// a No is "Declined." alone. What the flow wrote is on the card first.
void CliFrontend::_end(void* context, const Outcome& ended) {
    CliFrontend& self = _of(context);
    const Outcome outcome = flowSynced(ended, &self.syncPath_);
    self.outcome_ = outcome;
    self.outcomePath_ = self._shownPath(outcome.path);
    self.outcome_.path = outcome.path ? self.outcomePath_.c_str() : nullptr;
    self.log_.finish();
    const std::string end = flowEndLine(self.flow_, self.outcome_);
    if (outcome.kind == OUTCOME_INSTALLED) return self.log_.line(end, TONE_GOOD);
    if (outcome.kind == OUTCOME_FAILED) {
        self.log_.add(failureLead(), TONE_BAD);
        self.log_.line(flowReasonText(self.flow_, self.outcome_), TONE_WARN);
    }
    self.log_.line(end, TONE_BAD);
}
