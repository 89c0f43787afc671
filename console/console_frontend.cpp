// The console's front end: the installation's reports as the lower screen's
// log, its questions as the dialogs, progress as the upper screen's bar.
#include <stdio.h>

#include "frontend.h"
#include "message.h"
#include "screens.h"

static const size_t SHOWN_PATH_SIZE = 512;

static void _coloured(const char* colour, const char* text) {
    printf("%s", colour);
    printf("%s", text);
    printf("\e[47m");
}

// A line that announces a step shows before the step blocks.
static void _log(void*, LogKind kind, const char* text) {
    switch (kind) {
        case LOG_HEADING:
            clearScreen(&bottomScreen);
            printf("%s", text);
            swiWaitForVBlank();
            break;
        case LOG_STEP:
            printf("%s", text);
            swiWaitForVBlank();
            break;
        case LOG_FAILURE:
            _coloured("\e[31m", text);
            break;
        case LOG_HINT:
            _coloured("\e[33m", text);
            break;
        case LOG_TEXT:
        default:
            printf("%s", text);
            break;
    }
}

static void _stepResult(void*, StepResult result) {
    switch (result) {
        case STEP_DONE:
            _coloured("\e[42m", "Done\n");
            break;
        case STEP_YES:
            _coloured("\e[42m", "Yes\n");
            break;
        case STEP_NO:
            _coloured("\e[31m", "No\n");
            break;
        case STEP_FAILED:
            _coloured("\e[31m", "Failed\n");
            break;
    }
}

static void _size(void*, const char* label, unsigned long long bytes) {
    printf("%s", label);
    swiWaitForVBlank();
    printBytes(bytes);
    printf("\n");
}

// Paths hold names from the card, whose control bytes show as '?'.
static void _removed(void*, const char* parent, const char* name, bool done) {
    char shown[SHOWN_PATH_SIZE];
    printf("%s", shownText(shown, sizeof(shown), parent, false));
    if (name) printf("/%s", shownText(shown, sizeof(shown), name, false));
    printf("...");
    if (done)
        printf(
            "\e[42m"
            "Done\n"
            "\e[47m");
    else
        printf(
            "\e[31m"
            "Fail\n"
            "\e[47m");
}

// The first question has the screen to itself; the others stand in the log.
static bool _ask(void*, QuestionKind kind, const char* text) {
    if (kind == QUESTION_CONFIRM_INSTALL) return choiceBox(text);
    return choicePrint(text);
}

static void _progress(void*, unsigned long long done, unsigned long long total) {
    printProgressBar((float)done / (float)total);
}

static void _progressEnd(void*) {
    clearProgressBar();
    consoleSelect(&bottomScreen);
}

static void _outcome(void*, InstallOutcome outcome, const char* reason) {
    if (outcome == OUTCOME_INSTALLED) {
        _coloured("\e[42m", "\nInstallation complete.\n");
        return;
    }
    printf("\e[31m");
    printf("Error: ");
    printf("\e[33m");
    printf("%s", reason ? reason : "");
    printf("\e[47m");
    printf("%s\n", "\e[31m\nInstallation failed.\n\e[47m");
}

static void _acknowledge(void*, InstallOutcome outcome) {
    if (outcome == OUTCOME_INSTALLED) {
        printf("Back - [B]\n");
        keyWait(KEY_A | KEY_B);
        return;
    }
    okayWait();
}

static const Frontend CONSOLE_FRONTEND = {
    nullptr, _log,      _stepResult,  _size,    _removed,
    _ask,    _progress, _progressEnd, _outcome, _acknowledge,
};

const Frontend* consoleFrontend() {
    return &CONSOLE_FRONTEND;
}
