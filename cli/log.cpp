// The lower console as plain lines, and the answers to the system's dialogs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "host.h"
#include "main.h"
#include "storage.h"

static const u8 ESCAPE = 0x1B;
static const int TAB_WIDTH = 3;        // the console's tab stops
static const int STUCK_SAMPLES = 600;  // ten seconds of the console's frames

// The lines with which the dialogs name their buttons.
static const char* const QUESTION_LEGEND = "No  - [B]";
static const char* const LEGENDS[] = {"Yes - [A]", "No  - [B]", "Okay - [A]", "Back - [B]"};

static bool _isLegend(const std::string& line) {
    for (const char* legend : LEGENDS)
        if (line == legend) return true;
    return false;
}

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

static void _appendPrintable(std::string* out, u8 byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        *out += (char)byte;
    } else if (byte >= 0xA0) {
        *out += (char)(0xC0 | (byte >> 6));
        *out += (char)(0x80 | (byte & 0x3F));
    } else {
        *out += '?';
    }
}

std::string cliPrintable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) _appendPrintable(&out, (u8)c);
    return out;
}

// Unlike cliPrintable, this leaves bytes from 0x80 up alone, so a UTF-8 name survives while line
// breaks and escape bytes become '?'.
std::string cliPathText(const std::string& bytes) {
    std::string out = bytes;
    for (char& c : out)
        if ((u8)c < 0x20 || (u8)c == 0x7F) c = '?';
    return out;
}

std::string cliHex8(u32 value) {
    char text[9];
    snprintf(text, sizeof(text), "%08x", (unsigned)value);
    return text;
}

std::string cliBytes(unsigned long long bytes) {
    std::string text;
    hostSetConsoleHook([&text](const PrintConsole*, const char* piece, size_t length) {
        if (piece) text.append(piece, length);
    });
    printBytes(bytes);
    hostSetConsoleHook(nullptr);
    return text;
}

// ---------------------------------------------------------------------------
// CliLog

void CliLog::feed(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; i++) _byte((u8)bytes[i]);
}

void CliLog::_byte(u8 byte) {
    if (escape_) {
        _escape(byte);
    } else if (byte == ESCAPE) {
        escape_ = 1;
        escapeText_.clear();
    } else if (byte == '\n') {
        _endLine();
    } else if (byte == '\t') {
        do {
            text_ += ' ';
            colours_ += (char)current_;
        } while (text_.size() % TAB_WIDTH != 0);
    } else if (byte != '\r') {
        text_ += (char)byte;
        colours_ += (char)current_;
    }
}

// Colours are kept; a cursor jump draws a screen rather than a log, so
// it ends the line; anything else is dropped.
void CliLog::_escape(u8 byte) {
    if (escape_ == 1) {
        escape_ = byte == '[' ? 2 : 0;
        return;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        escapeText_ += (char)byte;
        return;
    }
    escape_ = 0;
    if (byte == 'H' || byte == 'f') {
        if (!text_.empty()) _endLine();
    } else if (byte == 'm') {
        int code = atoi(escapeText_.c_str());
        if (code == 31) current_ = CONSOLE_COLOUR_RED;
        if (code == 33) current_ = CONSOLE_COLOUR_YELLOW;
        if (code == 42) current_ = CONSOLE_COLOUR_GREEN;
        if (code == 47) current_ = CONSOLE_COLOUR_WHITE;
    }
}

void CliLog::cleared() {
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
    // Each piece starts from white and goes back to it at its end, so a colour does not run into
    // text that others write between two flushes.
    u8 shownColour = CONSOLE_COLOUR_WHITE;
    for (size_t i = from; i < text_.size(); i++) {
        u8 c = (u8)colours_[i];
        if (colour_ && c != shownColour) piece += _terminalColour(c);
        shownColour = c;
        _appendPrintable(&piece, (u8)text_[i]);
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
    _writeHeldBlanks();
    _write(shown_);
    shown_ = text_.size();
    if (!collected_) fflush(out_);
}

void CliLog::_endLine() {
    lastLine_ = text_;
    lineCount_++;
    if (text_.empty()) {
        heldBlanks_++;
    } else if (_isLegend(text_) && shown_ == 0) {
        heldBlanks_ = 0;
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
    const u8 saved = current_;
    current_ = colour;
    text_ = text;
    colours_.assign(text.size(), (char)colour);
    flush();
    if (!collected_) fputc('\n', out_);
    text_.clear();
    colours_.clear();
    shown_ = 0;
    current_ = saved;
}

// ---------------------------------------------------------------------------
// CliConsole

// The console shows a line at the frame after it is printed; so does the log.
static CliLog* frameLog = nullptr;

static void _showAtFrame() {
    if (frameLog) frameLog->flush();
}

CliConsole::CliConsole(CliLog& log, CliAnswer answer, CliIo& io)
    : log_(log), answer_(answer), io_(io) {
    hostSetConsoleHook([this](const PrintConsole* console, const char* bytes, size_t length) {
        if (console != &bottomScreen) return;
        if (bytes)
            log_.feed(bytes, length);
        else
            log_.cleared();
    });
    frameLog = &log_;
    hostSetFrameHook(_showAtFrame);
    hostSetKeySource([this] { return _nextKeys(); });
}

CliConsole::~CliConsole() {
    hostSetConsoleHook(nullptr);
    hostSetKeySource(nullptr);
    hostSetFrameHook(nullptr);
    frameLog = nullptr;
    log_.finish();
}

int CliConsole::takeNoAnswers() {
    int n = noAnswers_;
    noAnswers_ = 0;
    return n;
}

// Every press is followed by a sample with nothing held, so that the next
// one is new to the system.
u32 CliConsole::_nextKeys() {
    log_.flush();
    if (pressed_) {
        pressed_ = false;
        return 0;
    }
    const std::string& line = log_.lastLine();
    u32 keys = 0;
    if (line == QUESTION_LEGEND)
        keys = _answerQuestion();
    else if (line == "Okay - [A]")
        keys = KEY_A;
    else if (line == "Back - [B]")
        keys = KEY_B;
    if (keys == 0 && ++idleSamples_ > STUCK_SAMPLES) throw CliStuck{};
    if (keys) idleSamples_ = 0;
    pressed_ = keys != 0;
    return keys;
}

static bool _readAnswer(CliIo& io, bool* yes) {
    char line[64];
    while (true) {
        fputs("Answer y or n: ", io.out);
        fflush(io.out);
        if (!fgets(line, sizeof(line), io.in)) return false;
        if (line[0] == 'y' || line[0] == 'Y') *yes = true;
        if (line[0] == 'n' || line[0] == 'N') *yes = false;
        // strchr also finds the terminating zero, so line[0] is tested as well. Any other first
        // character, an empty line included, brings the prompt again.
        if (strchr("yYnN", line[0]) && line[0]) return true;
    }
}

// One answer per question, however often the system samples while it waits.
u32 CliConsole::_answerQuestion() {
    if (answeredLine_ == log_.lineCount()) return answerKeys_;
    answeredLine_ = log_.lineCount();
    questions_++;
    bool yes = answer_ == CLI_ANSWER_YES;
    if (answer_ == CLI_ANSWER_ASK && !_readAnswer(io_, &yes)) {
        yes = false;
        fputc('\n', io_.out);
    }
    if (answer_ != CLI_ANSWER_ASK) log_.note(yes ? "> yes" : "> no", CONSOLE_COLOUR_WHITE);
    if (!yes) noAnswers_++;
    answerKeys_ = yes ? KEY_A : KEY_B;
    return answerKeys_;
}
