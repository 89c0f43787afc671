// What the installation core tells and asks whoever drives it: the console,
// the command line or a page. The flows (both installations, the builder,
// identity, metadata, storage's copy and deletion, the space and slot checks)
// report only through the record set here; each front end decides how a
// report looks.
//
// Texts are the system's own, already fit for the console: control bytes
// of names from the card show as '?', a '\n' ends a line, bytes 0xA0-0xFF
// are Latin-1. They carry no colours; a report's kind tells what it is.
#pragma once

#include "platform.h"
#include "text.h"  // sizeText: sizes as every front end shows them

// A piece of an installation's log. Pieces are joined as they come; a '\n'
// in a piece ends a line, so "\n" alone is an empty line.
enum LogKind : u8 {
    LOG_HEADING,  // the first line of an installation ("Installing /roms/a.nds\n\n")
    LOG_TEXT,     // a plain piece ("Template copied to SD.\n")
    LOG_STEP,     // a step that may take a while ("Creating forwarder..."); the
                  // line stays open until stepResult ends it
    LOG_FAILURE,  // a failure of its own, a whole line ("Error at reading X.\n")
    LOG_HINT,     // advice to the user, a whole line (maketmd's usage)
};

// How a step ended; the word closes the step's line.
enum StepResult : u8 {
    STEP_DONE,    // "Done", a success
    STEP_YES,     // "Yes", a check passed
    STEP_NO,      // "No", a check failed
    STEP_FAILED,  // "Failed", a step failed and the flow goes on
};

// The yes/no questions of the flows, so that a front end may answer some
// itself (the command line's --yes) or show them as it likes.
enum QuestionKind : u8 {
    QUESTION_CONFIRM_INSTALL,    // before anything is done: the game to install
    QUESTION_DSIWARE,            // the target is DSiWare, better installed directly
    QUESTION_TITLE_IN_USE,       // the title ID is installed already; Yes deletes it
    QUESTION_NO_MENU_SLOT,       // no free home-menu slot; Yes installs anyway
    QUESTION_REPLACE_FORWARDER,  // a forwarder of that name exists; Yes replaces it
};

// How an installation (or a build) ended.
enum InstallOutcome : u8 {
    OUTCOME_INSTALLED,  // done; no reason
    OUTCOME_DECLINED,   // the user answered No to a question that ends the flow
    OUTCOME_FAILED,     // a step failed
};

// The record. Every member may be null: a report it would take is then
// dropped, and a question is answered No. Calls come on the thread that runs
// the flow, one at a time; the flow waits for each to return. A text handed
// to a call is valid only during the call.
struct Frontend {
    void* context;  // handed back to every call

    void (*log)(void* context, LogKind kind, const char* text);
    // Ends the open LOG_STEP line.
    void (*stepResult)(void* context, StepResult result);
    // "Install Size: " and the size: a whole line.
    void (*size)(void* context, const char* label, unsigned long long bytes);
    // One entry of a recursive deletion, removed or not: `parent`, and
    // `name` in it when not null (an entry whose path did not fit).
    void (*removed)(void* context, const char* parent, const char* name, bool done);

    // True for Yes. `text` is the question, lines ending in '\n' but the last.
    bool (*ask)(void* context, QuestionKind kind, const char* text);

    // A copy or a digest under way: `done` of `total` bytes (`total` may be
    // 0). progressEnd follows the last, also after a failed read or write.
    void (*progress)(void* context, unsigned long long done, unsigned long long total);
    void (*progressEnd)(void* context);

    // The end of an installation or a build. `reason` is null when installed,
    // else the text, lines ending in '\n'.
    void (*outcome)(void* context, InstallOutcome outcome, const char* reason);
    // After the outcome: the user has seen it (the console waits for a key).
    void (*acknowledge)(void* context, InstallOutcome outcome);
};

// Makes `frontend` the one the core reports to (it must outlive its use);
// null sets the console's own again, the one in place from the start.
void setFrontend(const Frontend* frontend);
const Frontend* currentFrontend();

// The console's own front end: today's screens, dialogs and key waits.
const Frontend* consoleFrontend();

// What the core calls; each passes the report to the current front end.
void reportLog(LogKind kind, const char* text);
void reportStepResult(StepResult result);
void reportSize(const char* label, unsigned long long bytes);
void reportRemoved(const char* parent, const char* name, bool done);
bool reportAsk(QuestionKind kind, const char* text);
void reportProgress(unsigned long long done, unsigned long long total);
void reportProgressEnd();
void reportOutcome(InstallOutcome outcome, const char* reason);
void reportAcknowledge(InstallOutcome outcome);
