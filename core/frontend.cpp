// The current front end and the calls through which the core reports to it.
#include "frontend.h"

static const Frontend* current = nullptr;

void setFrontend(const Frontend* frontend) {
    current = frontend;
}

const Frontend* currentFrontend() {
    return current ? current : consoleFrontend();
}

void reportLog(LogKind kind, const char* text) {
    const Frontend* f = currentFrontend();
    if (f->log) f->log(f->context, kind, text ? text : "");
}

void reportStepResult(StepResult result) {
    const Frontend* f = currentFrontend();
    if (f->stepResult) f->stepResult(f->context, result);
}

void reportSize(const char* label, unsigned long long bytes) {
    const Frontend* f = currentFrontend();
    if (f->size) f->size(f->context, label ? label : "", bytes);
}

void reportRemoved(const char* parent, const char* name, bool done) {
    const Frontend* f = currentFrontend();
    if (f->removed) f->removed(f->context, parent ? parent : "", name, done);
}

bool reportAsk(QuestionKind kind, const char* text) {
    const Frontend* f = currentFrontend();
    return f->ask && f->ask(f->context, kind, text ? text : "");
}

void reportProgress(unsigned long long done, unsigned long long total) {
    const Frontend* f = currentFrontend();
    if (f->progress) f->progress(f->context, done, total);
}

void reportProgressEnd() {
    const Frontend* f = currentFrontend();
    if (f->progressEnd) f->progressEnd(f->context);
}

void reportOutcome(InstallOutcome outcome, const char* reason) {
    const Frontend* f = currentFrontend();
    if (f->outcome) f->outcome(f->context, outcome, reason);
}

void reportAcknowledge(InstallOutcome outcome) {
    const Frontend* f = currentFrontend();
    if (f->acknowledge) f->acknowledge(f->context, outcome);
}
