// The free-space question both installation flows ask.
#include "frontend.h"
#include "install_steps.h"
#include "rom.h"
#include "storage.h"

bool _checkSdSpace(unsigned long long size) {
    reportLog(LOG_STEP, "Enough room on SD card?...");
    if (getSDCardFree() < size) {
        reportStepResult(STEP_NO);
        return false;
    }
    reportStepResult(STEP_YES);
    return true;
}

bool fitsOnCard(const char* templatePath) {
    const unsigned long long fileSize = getRomSize(templatePath);
    reportSize("Install Size: ", fileSize);
    if (!_checkSdSpace(fileSize)) return installError("Not enough space on SD.\n");
    return true;
}
