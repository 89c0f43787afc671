// The flows' reports as plain lines, and the answers to their questions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "card_command.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"
#include "icon.h"
#include "console_text.h"

static const int TAB_WIDTH = 3;             // the console's tab stops
static const size_t SHOWN_PATH_SIZE = 512;  // as much of a path as the console shows

static const char* _terminalColour(u8 colour) {
    switch (colour) {
        case CONSOLE_COLOUR_RED:
            return "\x1b[31m";
        case CONSOLE_COLOUR_YELLOW:
            return "\x1b[33m";
        case CONSOLE_COLOUR_GREEN:
            return "\x1b[92m";
        default:
            return "\x1b[0m";
    }
}

// ---------------------------------------------------------------------------
// CliLog

void CliLog::add(const char* text, u8 colour) {
    for (const char* c = text; c && *c; c++) _byte((u8)*c, colour);
}

void CliLog::_byte(u8 byte, u8 colour) {
    if (byte == '\n') {
        _endLine();
    } else if (byte == '\t') {
        do {
            text_ += ' ';
            colours_ += (char)colour;
        } while (text_.size() % TAB_WIDTH != 0);
    } else if (byte != '\r') {
        text_ += (char)byte;
        colours_ += (char)colour;
    }
}

void CliLog::restart() {
    if (!text_.empty()) _endLine();
    heldBlanks_ = 0;
}

void CliLog::_writeHeldBlanks() {
    for (; heldBlanks_ > 0; heldBlanks_--) {
        if (collected_)
            collected_->push_back("");
        else
            fputc('\n', out_);
    }
}

// Bytes `from` to the end of the current line, in their colours.
void CliLog::_write(size_t from) {
    std::string piece;
    u8 shownColour = CONSOLE_COLOUR_WHITE;
    for (size_t i = from; i < text_.size(); i++) {
        u8 c = (u8)colours_[i];
        if (colour_ && c != shownColour) piece += _terminalColour(c);
        shownColour = c;
        cliAppendPrintable(&piece, (u8)text_[i]);
    }
    if (colour_ && shownColour != CONSOLE_COLOUR_WHITE)
        piece += _terminalColour(CONSOLE_COLOUR_WHITE);
    if (collected_) {
        if (from == 0) collected_->push_back("");
        collected_->back() += piece;
    } else {
        fputs(piece.c_str(), out_);
    }
}

void CliLog::flush() {
    if (text_.size() <= shown_) return;
    for (const auto& [device, directory] : devices_) {
        if (shown_ != 0 || text_.compare(0, device.size(), device) != 0) continue;
        text_.replace(0, device.size(), directory);
        colours_.replace(0, device.size(), directory.size(), colours_[0]);
    }
    _writeHeldBlanks();
    _write(shown_);
    shown_ = text_.size();
    if (!collected_) fflush(out_);
}

void CliLog::_endLine() {
    if (text_.empty()) {
        heldBlanks_++;
    } else {
        flush();
        if (!collected_) fputc('\n', out_);
    }
    text_.clear();
    colours_.clear();
    shown_ = 0;
}

void CliLog::finish() {
    if (!text_.empty()) _endLine();
    heldBlanks_ = 0;
    if (!collected_) fflush(out_);
}

void CliLog::note(const std::string& text, u8 colour) {
    flush();
    if (shown_ > 0) {
        if (!collected_) fputc('\n', out_);
        text_.clear();
        colours_.clear();
        shown_ = 0;
    }
    heldBlanks_ = 0;
    text_ = text;
    colours_.assign(text.size(), (char)colour);
    flush();
    if (!collected_) fputc('\n', out_);
    text_.clear();
    colours_.clear();
    shown_ = 0;
}

// ---------------------------------------------------------------------------
// CliFrontend

CliFrontend::CliFrontend(CliLog& log, CliAnswer answer, CliIo& io)
    : log_(log), answer_(answer), io_(io), before_(currentFrontend()) {
    record_ = {};
    record_.context = this;
    record_.log = _log;
    record_.stepResult = _stepResult;
    record_.size = _size;
    record_.removed = _removed;
    record_.ask = _ask;
    record_.outcome = _outcome;
    record_.acknowledge = _acknowledge;
    setFrontend(&record_);
}

CliFrontend::~CliFrontend() {
    setFrontend(before_);
    log_.finish();
}

static u8 _logColour(LogKind kind) {
    switch (kind) {
        case LOG_FAILURE:
            return CONSOLE_COLOUR_RED;
        case LOG_HINT:
            return CONSOLE_COLOUR_YELLOW;
        default:
            return CONSOLE_COLOUR_WHITE;
    }
}

// A line that announces a step shows before the step blocks.
void CliFrontend::_log(void* context, LogKind kind, const char* text) {
    CliLog& log = _of(context).log_;
    if (kind == LOG_HEADING) log.restart();
    log.add(text, _logColour(kind));
    if (kind == LOG_HEADING || kind == LOG_STEP) log.flush();
}

void CliFrontend::_stepResult(void* context, StepResult result) {
    CliLog& log = _of(context).log_;
    switch (result) {
        case STEP_DONE:
            log.add("Done\n", CONSOLE_COLOUR_GREEN);
            break;
        case STEP_YES:
            log.add("Yes\n", CONSOLE_COLOUR_GREEN);
            break;
        case STEP_NO:
            log.add("No\n", CONSOLE_COLOUR_RED);
            break;
        case STEP_FAILED:
            log.add("Failed\n", CONSOLE_COLOUR_RED);
            break;
    }
}

void CliFrontend::_size(void* context, const char* label, unsigned long long bytes) {
    CliLog& log = _of(context).log_;
    log.add(label, CONSOLE_COLOUR_WHITE);
    log.flush();
    log.add((cliBytes(bytes) + "\n").c_str(), CONSOLE_COLOUR_WHITE);
}

void CliFrontend::_removed(void* context, const char* parent, const char* name, bool done) {
    CliLog& log = _of(context).log_;
    char shown[SHOWN_PATH_SIZE];
    log.add(shownText(shown, sizeof(shown), parent, false), CONSOLE_COLOUR_WHITE);
    if (name) {
        log.add("/", CONSOLE_COLOUR_WHITE);
        log.add(shownText(shown, sizeof(shown), name, false), CONSOLE_COLOUR_WHITE);
    }
    log.add("...", CONSOLE_COLOUR_WHITE);
    if (done)
        log.add("Done\n", CONSOLE_COLOUR_GREEN);
    else
        log.add("Fail\n", CONSOLE_COLOUR_RED);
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
bool CliFrontend::_ask(void* context, QuestionKind, const char* text) {
    CliFrontend& self = _of(context);
    self.log_.add("\n", CONSOLE_COLOUR_YELLOW);
    self.log_.add(text, CONSOLE_COLOUR_YELLOW);
    self.log_.add("\n", CONSOLE_COLOUR_YELLOW);
    self.log_.dropHeldBlanks();
    self.log_.flush();
    return self._answer();
}

bool CliFrontend::_answer() {
    questions_++;
    bool yes = answer_ == CLI_ANSWER_YES;
    if (answer_ == CLI_ANSWER_ASK && !_readAnswer(io_, &yes)) {
        yes = false;
        fputc('\n', io_.out);
    }
    if (answer_ != CLI_ANSWER_ASK) log_.note(yes ? "> yes" : "> no", CONSOLE_COLOUR_WHITE);
    return yes;
}

void CliFrontend::_outcome(void* context, InstallOutcome outcome, const char* reason) {
    CliFrontend& self = _of(context);
    self.outcome_ = outcome;
    if (outcome == OUTCOME_INSTALLED) {
        self.log_.add("\nInstallation complete.\n", CONSOLE_COLOUR_GREEN);
        return;
    }
    self.log_.add("Error: ", CONSOLE_COLOUR_RED);
    self.log_.add(reason, CONSOLE_COLOUR_YELLOW);
    self.log_.add("\nInstallation failed.\n", CONSOLE_COLOUR_RED);
    self.log_.add("\n", CONSOLE_COLOUR_WHITE);
}

// Nobody waits on a command line; the empty lines before the console's
// button line go with it.
void CliFrontend::_acknowledge(void* context, InstallOutcome) {
    _of(context).log_.dropHeldBlanks();
}
