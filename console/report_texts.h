// The system's own texts for the flows' reports, as the console shows them:
// laid out for its 32 columns, names from the card made safe to print.
#pragma once

#include <stddef.h>

#include "frontend.h"

// The line that announces a step ("Enough room on SD card?..."); the step's
// result completes it.
const char* consoleStepText(StepKind step);

// Each gives `out`, holding at most `size` - 1 bytes and a terminator.
// "Installing PATH" and the empty line under it.
char* consoleHeadingText(char* out, size_t size, const FlowStart& start);
// A whole fact, its lines ending in '\n'; empty for a fact the console does
// not show. The size's figure is not in it (the console prints it after a
// frame).
char* consoleEventText(char* out, size_t size, const Event& event);
// The question, lines ending in '\n' but the last.
char* consoleQuestionText(char* out, size_t size, const Question& question);
// Why the flow did not install, lines ending in '\n'.
char* consoleReasonText(char* out, size_t size, const Outcome& outcome);
