// The words every front end shares for the flows' reports.
#include "report_words.h"

const char* stepResultWord(StepResult result) {
    switch (result) {
        case STEP_DONE:
            return "Done";
        case STEP_YES:
            return "Yes";
        case STEP_NO:
            return "No";
        case STEP_FAILED:
            break;
    }
    return "Failed";
}

const char* removalWord(bool done) {
    return done ? "Done" : "Fail";
}

const char* installationLine(InstallOutcome outcome) {
    return outcome == OUTCOME_INSTALLED ? "Installation complete." : "Installation failed.";
}

const char* failureLead() {
    return "Error: ";
}

bool stepResultGood(StepResult result) {
    return result == STEP_DONE || result == STEP_YES;
}
