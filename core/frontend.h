// What the installation core tells and asks whoever drives it: the console,
// the command line or a page. Every flow (both installations, the builder,
// identity, metadata, storage's copy and deletion, the space and slot checks)
// takes the front end from its caller and reports through it alone.
//
// Reports are facts, never text: which step, which card, the sizes, the path,
// the title ID, the question and its subject, the outcome and its cause. Each
// front end words them (the console with its table of the system's texts).
// Paths are the card's byte strings as they are, control bytes included.
#pragma once

#include "platform.h"

// The card a flow works on.
enum CardKind : u8 {
    CARD_SD,         // the DSi's SD card, which holds its system memory
    CARD_FLASHCARD,  // a flashcard in DS mode
};

enum FlowKind : u8 {
    FLOW_INSTALL_TITLE,      // a title in system memory on the SD card
    FLOW_INSTALL_FORWARDER,  // a forwarder ROM under /forwarders on a flashcard
    FLOW_BUILD,              // a forwarder image written to a file, no card
};

// What a flow starts on.
struct FlowStart {
    FlowKind kind;
    CardKind card;                 // the card it works on; for a build, the template's kind
    const char* game;              // the game image
    const char* output = nullptr;  // a build's file; null for an installation
};

// A step that may take a while: begun, then ended with its result on the
// same line, unless a failure ends the flow first.
enum StepKind : u8 {
    STEP_CHECK_SPACE,       // is there room on the card for the image
    STEP_CHECK_MENU_SLOT,   // is a home-menu slot free
    STEP_NEW_GAME_CODE,     // a random game code and title ID
    STEP_IQUE_MARK,         // the iQue region mark cleared
    STEP_CREATE_CONTENT,    // the image copied into the title as its content
    STEP_FIX_HEADER,        // the changed identity written into the content
    STEP_CREATE_FORWARDER,  // the image copied to /forwarders
};

// How a step ended.
enum StepResult : u8 {
    STEP_DONE,    // a success
    STEP_YES,     // a check passed
    STEP_NO,      // a check failed
    STEP_FAILED,  // a step failed and the flow goes on
};

// A whole fact of the flow, neither a step nor a question.
enum EventKind : u8 {
    EVENT_TEMPLATE_COPIED,  // the working copy of the template is fresh (path, card)
    EVENT_FORWARDER_BUILT,  // the working copy is the forwarder (path)
    EVENT_INSTALL_SIZE,     // the forwarder's size (bytes)
    EVENT_DELETING,         // a deletion begins (path); its entries follow as removals
    EVENT_DELETED,          // it ended (path)
    EVENT_METADATA_BEGUN,   // the metadata writer starts on its files
    EVENT_METADATA_USAGE,   // the metadata writer was called without its files
    EVENT_METADATA_FAILED,  // the metadata writer failed (cause, path)
};

// Why the metadata writer failed.
enum MetadataCause : u8 {
    METADATA_OPEN_INPUT,   // the image could not be opened for reading
    METADATA_OPEN_OUTPUT,  // the metadata file could not be opened for writing
    METADATA_READ,         // the image could not be read whole
    METADATA_WRITE,        // the metadata did not reach the card
};

struct Event {
    EventKind kind;
    CardKind card = CARD_SD;
    const char* path = nullptr;                 // null when the event has none
    unsigned long long bytes = 0;               // EVENT_INSTALL_SIZE
    MetadataCause cause = METADATA_OPEN_INPUT;  // EVENT_METADATA_FAILED
};

// The yes/no questions of the flows.
enum QuestionKind : u8 {
    QUESTION_CONFIRM_INSTALL,    // before anything is done: the game to install (path)
    QUESTION_DSIWARE,            // the game is DSiWare, better installed directly (path)
    QUESTION_TITLE_IN_USE,       // the title ID is installed already; Yes deletes it
    QUESTION_NO_MENU_SLOT,       // no free home-menu slot; Yes installs anyway
    QUESTION_REPLACE_FORWARDER,  // a forwarder of that name exists; Yes replaces it (path)
};

struct Question {
    QuestionKind kind;
    const char* path = nullptr;   // the game, the title's directory or the forwarder
    u32 tidHigh = 0, tidLow = 0;  // QUESTION_TITLE_IN_USE
};

// How an installation (or a build) ended.
enum InstallOutcome : u8 {
    OUTCOME_INSTALLED,  // done (for a build: built)
    OUTCOME_DECLINED,   // the user answered No to a question that ends the flow
    OUTCOME_FAILED,     // a step failed
};

// Why a flow did not install.
enum OutcomeCause : u8 {
    CAUSE_NONE,                  // installed
    CAUSE_ANSWERED_NO,           // declined: No to `question`
    CAUSE_NO_MENU_SLOT,          // declined: No to installing without a free slot
    CAUSE_PATH_TOO_LONG,         // the game's path does not fit the path field (length, limit)
    CAUSE_MKDIR_FAILED,          // a directory could not be made (path, error)
    CAUSE_TEMPLATE_COPY_FAILED,  // the working copy could not be made (path, error)
    CAUSE_TARGET_HEADER,         // the game's header could not be read
    CAUSE_TEMPLATE_HEADER,       // the working copy's header could not be read
    CAUSE_HEADER_CRC,            // the game's header CRC does not hold
    CAUSE_TARGET_BANNER,         // the game's banner could not be read
    CAUSE_BANNER_CRC,            // the game's banner CRC does not hold
    CAUSE_OPEN_FOR_UPDATE,       // the working copy could not be opened (path, error)
    CAUSE_WRITE_FORWARDER,       // the forwarder's fields did not reach it (path, error)
    CAUSE_OPEN_IMAGE,            // the built image could not be read back
    CAUSE_NOT_DSI_TITLE,         // system memory does not take the title's kind
    CAUSE_NO_SPACE,              // the card has no room for the image
    CAUSE_COPY_FAILED,           // the image could not be copied to its place (path, error)
    CAUSE_HEADER_WRITE_FAILED,   // the new header did not reach the content (path, error)
    CAUSE_METADATA_FAILED,       // the title's metadata could not be written
    CAUSE_CARD_BUSY,             // a front end's own: another run holds the card
};

struct Outcome {
    InstallOutcome kind;
    OutcomeCause cause = CAUSE_NONE;
    QuestionKind question = QUESTION_CONFIRM_INSTALL;  // CAUSE_ANSWERED_NO
    const char* path = nullptr;                        // the cause's file, or null
    int error = 0;                                     // the cause's errno, or 0
    int length = 0, limit = 0;  // CAUSE_PATH_TOO_LONG: the path's characters, the field's
};

// The record a front end fills in and hands to a flow. Every member may be
// null: a report it would take is then dropped, `begin` lets the flow go on
// and `ask` answers No. Calls come on the thread that runs the flow, one at a
// time; the flow waits for each to return. What a call is handed is valid
// only during the call.
struct Frontend {
    void* context;  // handed back to every call

    // The flow begins (after its caller's confirmation, before it touches
    // anything): false ends it at once, with no other report.
    bool (*begin)(void* context, const FlowStart& start);
    // Its end: every flow that began ends with one outcome, then its
    // acknowledgement.
    void (*end)(void* context, const Outcome& outcome);
    // The user has seen the outcome (the console waits for a key).
    void (*acknowledge)(void* context, const Outcome& outcome);

    void (*stepBegun)(void* context, StepKind step, CardKind card);
    void (*stepEnded)(void* context, StepKind step, StepResult result);
    void (*event)(void* context, const Event& event);
    // One entry of a recursive deletion, removed or not: `parent`, and
    // `name` in it when not null (an entry whose path did not fit).
    void (*removed)(void* context, const char* parent, const char* name, bool done);

    // True for Yes.
    bool (*ask)(void* context, const Question& question);

    // A copy or a digest under way: `done` of `total` bytes (`total` may be
    // 0). progressEnd follows the last, also after a failed read or write.
    void (*progress)(void* context, unsigned long long done, unsigned long long total);
    void (*progressEnd)(void* context);
};

// A record with every member null: a flow run with it asks nothing (every
// question is No) and reports to nobody.
extern const Frontend NO_FRONTEND;

// What the core calls; each passes the report to `frontend`, or answers as
// the record's rules say for a member that is null.
bool reportBegin(const Frontend& frontend, const FlowStart& start);
void reportEnd(const Frontend& frontend, const Outcome& outcome);
void reportAcknowledge(const Frontend& frontend, const Outcome& outcome);
void reportStepBegun(const Frontend& frontend, StepKind step, CardKind card);
void reportStepEnded(const Frontend& frontend, StepKind step, StepResult result);
void reportEvent(const Frontend& frontend, const Event& event);
void reportRemoved(const Frontend& frontend, const char* parent, const char* name, bool done);
bool reportAsk(const Frontend& frontend, const Question& question);
void reportProgress(const Frontend& frontend, unsigned long long done, unsigned long long total);
void reportProgressEnd(const Frontend& frontend);
