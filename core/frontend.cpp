// The calls through which the core reports to the front end it was handed.
#include "frontend.h"

const Frontend NO_FRONTEND = {};

bool reportBegin(const Frontend& f, const FlowStart& start) {
    return !f.begin || f.begin(f.context, start);
}

void reportEnd(const Frontend& f, const Outcome& outcome) {
    if (f.end) f.end(f.context, outcome);
}

void reportAcknowledge(const Frontend& f, const Outcome& outcome) {
    if (f.acknowledge) f.acknowledge(f.context, outcome);
}

void reportStepBegun(const Frontend& f, StepKind step, CardKind card) {
    if (f.stepBegun) f.stepBegun(f.context, step, card);
}

void reportStepEnded(const Frontend& f, StepKind step, StepResult result) {
    if (f.stepEnded) f.stepEnded(f.context, step, result);
}

void reportEvent(const Frontend& f, const Event& event) {
    if (f.event) f.event(f.context, event);
}

void reportRemoved(const Frontend& f, const char* parent, const char* name, bool done) {
    if (f.removed) f.removed(f.context, parent ? parent : "", name, done);
}

bool reportAsk(const Frontend& f, const Question& question) {
    return f.ask && f.ask(f.context, question);
}

void reportProgress(const Frontend& f, unsigned long long done, unsigned long long total) {
    if (f.progress) f.progress(f.context, done, total);
}

void reportProgressEnd(const Frontend& f) {
    if (f.progressEnd) f.progressEnd(f.context);
}
