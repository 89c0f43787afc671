// The words every front end shares for the flows' reports: how a step ended,
// how a removal went, the outcome's line.
#pragma once

#include "frontend.h"

// "Done", "Yes", "No", "Failed".
const char* stepResultWord(StepResult result);
// A deletion's entry: "Done" or "Fail".
const char* removalWord(bool done);
// "Installation complete." or "Installation failed." (a No ends an
// installation as a failure does on the console).
const char* installationLine(InstallOutcome outcome);
// What leads a failure's cause: "Error: ".
const char* failureLead();
// True for the results that read as success.
bool stepResultGood(StepResult result);
