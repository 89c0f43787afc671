// How an installation flow ends: the outcome, then the acknowledgement.
#include "frontend.h"
#include "install_steps.h"

static bool _installEnd(InstallOutcome outcome, const char* reason) {
    reportOutcome(outcome, reason ? reason : "");
    reportAcknowledge(outcome);
    return false;
}

bool installError(const char* error) {
    return _installEnd(OUTCOME_FAILED, error);
}

bool installDeclined(const char* reason) {
    return _installEnd(OUTCOME_DECLINED, reason);
}

void finishInstall() {
    reportOutcome(OUTCOME_INSTALLED, nullptr);
    reportAcknowledge(OUTCOME_INSTALLED);
}
