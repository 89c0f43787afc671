// How an installation flow ends: the outcome, then the acknowledgement.
#include "frontend.h"
#include "install_steps.h"

static bool _installEnd(const Frontend& frontend, const Outcome& outcome) {
    reportEnd(frontend, outcome);
    reportAcknowledge(frontend, outcome);
    return false;
}

bool installError(const Frontend& frontend, const Outcome& failure) {
    Outcome outcome = failure;
    outcome.kind = OUTCOME_FAILED;
    return _installEnd(frontend, outcome);
}

bool installError(const Frontend& frontend, OutcomeCause cause, const char* path, int error) {
    return installError(frontend,
                        {.kind = OUTCOME_FAILED, .cause = cause, .path = path, .error = error});
}

bool installDeclined(const Frontend& frontend, QuestionKind question) {
    const OutcomeCause cause =
        question == QUESTION_NO_MENU_SLOT ? CAUSE_NO_MENU_SLOT : CAUSE_ANSWERED_NO;
    return _installEnd(frontend, {.kind = OUTCOME_DECLINED, .cause = cause, .question = question});
}

void finishInstall(const Frontend& frontend) {
    const Outcome installed = {.kind = OUTCOME_INSTALLED};
    reportEnd(frontend, installed);
    reportAcknowledge(frontend, installed);
}
