// The flashcard flow: a self-contained forwarder ROM under /forwarders.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend.h"
#include "install_steps.h"
#include "storage.h"

static const char* const FORWARDERS_DIR = "/forwarders";
// "/forwarders/" and a name that fitted the template's path field.
static const size_t FORWARDER_PATH_SIZE = 16 + FLASHCARD_PATH_LENGTH;
static const size_t ERROR_TEXT_SIZE = 512;

// The characters after the last '/', extension included.
static const char* _fileName(const char* fpath) {
    const char* slash = strrchr(fpath, '/');
    return slash ? slash + 1 : fpath;
}

// An existing forwarder of that name goes only when the user says so.
static bool _replaceExisting(const char* newPath) {
    if (access(newPath, F_OK) != 0) return true;
    if (!reportAsk(QUESTION_REPLACE_FORWARDER, "Forwarder already exists.\nReplace it?"))
        return installDeclined("User cancelled install.\n");
    reportLog(LOG_TEXT, "\nDeleting:\n");
    deleteDir(newPath);
    reportLog(LOG_TEXT, "\n");
    return true;
}

static bool _createForwarder(const char* templatePath, const char* newPath) {
    reportLog(LOG_STEP, "Creating forwarder...");
    if (copyFile(templatePath, newPath) != COPY_DONE) {
        const char* reason = strerror(errno);
        char shown[ERROR_TEXT_SIZE];
        char text[ERROR_TEXT_SIZE];
        snprintf(text, sizeof(text), "%s\n%s\n", shownText(shown, sizeof(shown), newPath, false),
                 reason);
        return installError(text);
    }
    reportStepResult(STEP_DONE);
    return true;
}

// Everything after the build, once the image's header was read back.
static bool _placeForwarder(const char* fpath, const char* templatePath) {
    if (!fitsOnCard(templatePath)) return false;
    mkdir(FORWARDERS_DIR, 0777);
    char newPath[FORWARDER_PATH_SIZE];
    snprintf(newPath, sizeof(newPath), "%s/%s", FORWARDERS_DIR, _fileName(fpath));
    if (!_replaceExisting(newPath)) return false;
    if (!_createForwarder(templatePath, newPath)) return false;
    finishInstall();
    return true;
}

bool installFc(const char* fpath) {
    if (!fpath) return false;
    const char* templatePath = FLASHCARD_TEMPLATE_COPY;
    if (!_generateFcForwarder(fpath, templatePath)) return false;
    tDSiHeader* h = getRomHeader(templatePath);
    if (!h) return installError("Could not open file.\n");
    const bool installed = _placeForwarder(fpath, templatePath);
    free(h);
    return installed;
}
