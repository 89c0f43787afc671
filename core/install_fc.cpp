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

// The characters after the last '/', extension included.
static const char* _fileName(const char* fpath) {
    const char* slash = strrchr(fpath, '/');
    return slash ? slash + 1 : fpath;
}

// An existing forwarder of that name goes only when the user says so.
static bool _replaceExisting(const Frontend& frontend, const char* newPath) {
    if (access(newPath, F_OK) != 0) return true;
    if (!reportAsk(frontend, {.kind = QUESTION_REPLACE_FORWARDER, .path = newPath}))
        return installDeclined(frontend, QUESTION_REPLACE_FORWARDER);
    deleteReported(frontend, newPath);
    return true;
}

static bool _createForwarder(const Frontend& frontend, const char* templatePath,
                             const char* newPath) {
    reportStepBegun(frontend, STEP_CREATE_FORWARDER, CARD_FLASHCARD);
    if (copyFile(frontend, templatePath, newPath) != COPY_DONE)
        return installError(frontend, CAUSE_COPY_FAILED, newPath, errno);
    reportStepEnded(frontend, STEP_CREATE_FORWARDER, STEP_DONE);
    return true;
}

// Everything after the build, once the image's header was read back.
static bool _placeForwarder(const Frontend& frontend, const char* fpath, const char* templatePath) {
    if (!fitsOnCard(frontend, CARD_FLASHCARD, templatePath)) return false;
    mkdir(FORWARDERS_DIR, 0777);
    char newPath[FORWARDER_PATH_SIZE];
    snprintf(newPath, sizeof(newPath), "%s/%s", FORWARDERS_DIR, _fileName(fpath));
    if (!_replaceExisting(frontend, newPath)) return false;
    if (!_createForwarder(frontend, templatePath, newPath)) return false;
    finishInstall(frontend);
    return true;
}

bool installFc(const Frontend& frontend, const char* fpath, const BannerOverride* banner) {
    if (!fpath) return false;
    const char* templatePath = FLASHCARD_TEMPLATE_COPY;
    if (!install_steps::_generateFcForwarder(frontend, fpath, templatePath, banner)) return false;
    tDSiHeader* h = getRomHeader(templatePath);
    if (!h) return installError(frontend, CAUSE_OPEN_IMAGE);
    const bool installed = _placeForwarder(frontend, fpath, templatePath);
    free(h);
    return installed;
}
