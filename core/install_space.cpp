// The free-space question both installation flows ask.
#include "frontend.h"
#include "install_steps.h"
#include "rom.h"
#include "storage.h"

bool install_steps::_checkSdSpace(const Frontend& frontend, CardKind card,
                                  unsigned long long size) {
    reportStepBegun(frontend, STEP_CHECK_SPACE, card);
    if (getSDCardFree() < size) {
        reportStepEnded(frontend, STEP_CHECK_SPACE, STEP_NO);
        return false;
    }
    reportStepEnded(frontend, STEP_CHECK_SPACE, STEP_YES);
    return true;
}

bool fitsOnCard(const Frontend& frontend, CardKind card, const char* templatePath) {
    const unsigned long long fileSize = getRomSize(templatePath);
    reportEvent(
        frontend,
        {.kind = EVENT_INSTALL_SIZE, .card = card, .path = templatePath, .bytes = fileSize});
    if (!install_steps::_checkSdSpace(frontend, card, fileSize))
        return installError(frontend, CAUSE_NO_SPACE);
    return true;
}
