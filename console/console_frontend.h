// The console's front end: the flows' reports as the lower screen's log,
// their questions as the dialogs, progress as the upper screen's bar.
#pragma once

#include "frontend.h"

const Frontend& consoleFrontend();

// The front end the console's screens hand to the flows: the console's own,
// unless the program that hosts the console wraps it (the PC's launcher takes
// the cards' lock around each flow). Null sets the console's own again.
void setConsoleFlowFrontend(const Frontend* frontend);
const Frontend& consoleFlowFrontend();
