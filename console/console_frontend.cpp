// The console's front end: the flows' reports as the lower screen's log,
// their questions as the dialogs, progress as the upper screen's bar.
#include "console_frontend.h"

#include <stdio.h>

#include "message.h"
#include "report_texts.h"
#include "report_words.h"
#include "screens.h"

static const size_t SHOWN_PATH_SIZE = 512;
static const size_t TEXT_SIZE = 1024;

static void _coloured(const char* colour, const char* text) {
    printf("%s", colour);
    printf("%s", text);
    printf("\e[47m");
}

// A new log, whose first line shows before the flow blocks.
static bool _begin(void*, const FlowStart& start) {
    char text[TEXT_SIZE];
    clearScreen(&bottomScreen);
    printf("%s", consoleHeadingText(text, sizeof(text), start));
    swiWaitForVBlank();
    return true;
}

// A line that announces a step shows before the step blocks.
static void _stepBegun(void*, StepKind step, CardKind) {
    printf("%s", consoleStepText(step));
    swiWaitForVBlank();
}

static void _stepEnded(void*, StepKind, StepResult result) {
    char word[16];
    snprintf(word, sizeof(word), "%s\n", stepResultWord(result));
    _coloured(stepResultGood(result) ? "\e[42m" : "\e[31m", word);
}

static void _event(void*, const Event& event) {
    char text[TEXT_SIZE];
    consoleEventText(text, sizeof(text), event);
    switch (event.kind) {
        case EVENT_INSTALL_SIZE:
            printf("%s", text);
            swiWaitForVBlank();
            printBytes(event.bytes);
            printf("\n");
            break;
        case EVENT_METADATA_USAGE:
            printf("%s", text);
            _coloured("\e[33m", "\nUsage: maketmd file.app <file.tmd>\n");
            break;
        case EVENT_METADATA_FAILED:
            _coloured("\e[31m", text);
            break;
        default:
            printf("%s", text);
            break;
    }
}

// Paths hold names from the card, whose control bytes show as '?'.
static void _removed(void*, const char* parent, const char* name, bool done) {
    char shown[SHOWN_PATH_SIZE];
    printf("%s", shownText(shown, sizeof(shown), parent, false));
    if (name) printf("/%s", shownText(shown, sizeof(shown), name, false));
    printf("...");
    char word[16];
    snprintf(word, sizeof(word), "%s\n", removalWord(done));
    _coloured(done ? "\e[42m" : "\e[31m", word);
}

// The first question has the screen to itself; the others stand in the log.
static bool _ask(void*, const Question& question) {
    char text[TEXT_SIZE];
    consoleQuestionText(text, sizeof(text), question);
    if (question.kind == QUESTION_CONFIRM_INSTALL) return choiceBox(text);
    return choicePrint(text);
}

static void _progress(void*, unsigned long long done, unsigned long long total) {
    printProgress(done, total);
}

static void _progressEnd(void*) {
    clearProgressBar();
    consoleSelect(&bottomScreen);
}

// A No ends the flow as a failure does.
static void _end(void*, const Outcome& outcome) {
    char line[64];
    if (outcome.kind == OUTCOME_INSTALLED) {
        snprintf(line, sizeof(line), "\n%s\n", installationLine(OUTCOME_INSTALLED));
        _coloured("\e[42m", line);
        return;
    }
    char reason[TEXT_SIZE];
    printf("\e[31m");
    printf("%s", failureLead());
    printf("\e[33m");
    printf("%s", consoleReasonText(reason, sizeof(reason), outcome));
    printf("\e[47m");
    snprintf(line, sizeof(line), "\e[31m\n%s\n\e[47m", installationLine(OUTCOME_FAILED));
    printf("%s\n", line);
}

static void _acknowledge(void*, const Outcome& outcome) {
    if (outcome.kind == OUTCOME_INSTALLED) {
        printf("Back - [B]\n");
        keyWait(KEY_A | KEY_B);
        return;
    }
    okayWait();
}

static const Frontend CONSOLE_FRONTEND = {
    .context = nullptr,
    .begin = _begin,
    .end = _end,
    .acknowledge = _acknowledge,
    .stepBegun = _stepBegun,
    .stepEnded = _stepEnded,
    .event = _event,
    .removed = _removed,
    .ask = _ask,
    .progress = _progress,
    .progressEnd = _progressEnd,
};

const Frontend& consoleFrontend() {
    return CONSOLE_FRONTEND;
}

static const Frontend* flowFrontend = nullptr;

void setConsoleFlowFrontend(const Frontend* frontend) {
    flowFrontend = frontend;
}

const Frontend& consoleFlowFrontend() {
    return flowFrontend ? *flowFrontend : CONSOLE_FRONTEND;
}
