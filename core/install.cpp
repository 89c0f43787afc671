// The system-memory flow: a forwarder installed as a title in the SD card's
// system-memory tree, with its content, header fix and title metadata.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "frontend.h"
#include "install_steps.h"
#include "maketmd.h"
#include "storage.h"

static const size_t DIR_PATH_SIZE = 32;
static const size_t CONTENT_PATH_SIZE = 64;
static const size_t FILE_PATH_SIZE = 80;

using namespace install_steps;

// One installation under way.
struct TitleInstall {
    const Frontend& frontend;
    tDSiHeader* h = nullptr;
    bool fixHeader = false;
    bool createdTitle = false;  // this run made dirPath, so a failure may take it away
    char dirPath[DIR_PATH_SIZE] = {};
    char contentPath[CONTENT_PATH_SIZE] = {};
    char appPath[FILE_PATH_SIZE] = {};
    char tmdPath[FILE_PATH_SIZE] = {};
};

bool install_steps::_openMenuSlot(const Frontend& frontend) {
    reportStepBegun(frontend, STEP_CHECK_MENU_SLOT, CARD_SD);
    if (getMenuSlotsFree() > 0) {
        reportStepEnded(frontend, STEP_CHECK_MENU_SLOT, STEP_YES);
        return true;
    }
    reportStepEnded(frontend, STEP_CHECK_MENU_SLOT, STEP_NO);
    return reportAsk(frontend, {.kind = QUESTION_NO_MENU_SLOT});
}

static bool _confirm(const Frontend& frontend, const char* fpath) {
    return reportAsk(frontend, {.kind = QUESTION_CONFIRM_INSTALL, .path = fpath});
}

// A fresh identity where needed, then the title kind.
static bool _settleIdentity(TitleInstall* run, bool randomize) {
    if (needsNewIdentity(run->h, randomize)) run->fixHeader = _patchGameCode(run->frontend, run->h);
    if (!titleKindAccepted(run->h->tid_high))
        return installError(run->frontend, CAUSE_NOT_DSI_TITLE);
    return true;
}

// The category directory; the title's own is made after the questions.
static void _makeTitleKindDir(TitleInstall* run) {
    mkdir(TITLE_ROOT, 0777);
    snprintf(run->dirPath, sizeof(run->dirPath), TITLE_KIND_DIR_FORMAT, (unsigned)run->h->tid_high);
    mkdir(run->dirPath, 0777);
    snprintf(run->dirPath, sizeof(run->dirPath), TITLE_DIR_FORMAT, (unsigned)run->h->tid_high,
             (unsigned)run->h->tid_low);
}

// Only a directory this run made is this run's to take away: not one that
// survived a failed deletion, nor whatever else already held the name.
static void _makeTitleDir(TitleInstall* run) {
    run->createdTitle = mkdir(run->dirPath, 0777) == 0;
    snprintf(run->contentPath, sizeof(run->contentPath), "%s/" TITLE_CONTENT_DIR, run->dirPath);
    mkdir(run->contentPath, 0777);
}

// A half-written title would still take a home-menu slot: what this run made
// goes again before the failure is reported.
static bool _failTitle(TitleInstall* run, OutcomeCause cause, const char* path = nullptr,
                       int error = 0) {
    if (run->createdTitle) deleteReported(run->frontend, run->dirPath);
    return installError(run->frontend, cause, path, error);
}

// The forwarder image becomes the title's content.
static bool _copyContent(TitleInstall* run, const char* templatePath) {
    reportStepBegun(run->frontend, STEP_CREATE_CONTENT, CARD_SD);
    snprintf(run->appPath, sizeof(run->appPath), "%s/" TITLE_CONTENT_NAME, run->contentPath);
    if (copyFile(run->frontend, templatePath, run->appPath) != COPY_DONE)
        return _failTitle(run, CAUSE_COPY_FAILED, run->appPath, errno);
    reportStepEnded(run->frontend, STEP_CREATE_CONTENT, STEP_DONE);
    return true;
}

// The changed identity in the installed copy, with a fresh CRC and digest.
static bool _writeHeader(TitleInstall* run) {
    tDSiHeader* h = run->h;
    romSealHeader(h, true);
    FILE* f = fopen(run->appPath, "r+");
    if (!f) return false;
    const bool written = fseek(f, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof(*h), f) == sizeof(*h);
    return closeWritten(f, written);
}

// The content must not keep the old identity while its directory
// and metadata name the new one.
static bool _fixHeader(TitleInstall* run) {
    if (!run->fixHeader) return true;
    reportStepBegun(run->frontend, STEP_FIX_HEADER, CARD_SD);
    if (_writeHeader(run)) {
        reportStepEnded(run->frontend, STEP_FIX_HEADER, STEP_DONE);
        return true;
    }
    const int error = errno;
    reportStepEnded(run->frontend, STEP_FIX_HEADER, STEP_FAILED);
    return _failTitle(run, CAUSE_HEADER_WRITE_FAILED, run->appPath, error);
}

// The metadata is taken from the content, so it comes after the header fix.
static bool _writeMetadata(TitleInstall* run) {
    snprintf(run->tmdPath, sizeof(run->tmdPath), "%s/" TITLE_METADATA_NAME, run->contentPath);
    if (maketmd(run->frontend, run->appPath, run->tmdPath) != 0)
        return _failTitle(run, CAUSE_METADATA_FAILED, run->tmdPath);
    return true;
}

// Everything after the build, with the forwarder's header read back.
static bool _installTitle(TitleInstall* run, const char* templatePath, bool randomize) {
    const Frontend& frontend = run->frontend;
    if (!_settleIdentity(run, randomize)) return false;
    if (!fitsOnCard(frontend, CARD_SD, templatePath)) return false;
    if (_iqueHack(frontend, run->h)) run->fixHeader = true;
    _makeTitleKindDir(run);
    if (!settleTitleInUse(frontend, run->h, run->dirPath)) return false;
    if (!_openMenuSlot(frontend)) return installDeclined(frontend, QUESTION_NO_MENU_SLOT);
    _makeTitleDir(run);
    if (!_copyContent(run, templatePath)) return false;
    if (!_fixHeader(run)) return false;
    if (!_writeMetadata(run)) return false;
    finishInstall(frontend);
    return true;
}

bool install(const Frontend& frontend, const char* fpath, bool randomize) {
    if (!fpath) return false;
    if (!_confirm(frontend, fpath)) return false;
    return installConfirmed(frontend, fpath, randomize);
}

bool installConfirmed(const Frontend& frontend, const char* fpath, bool randomize,
                      const BannerOverride* banner) {
    if (!fpath) return false;
    const bool dsi = isDSiMode();
    const FlowStart start = {dsi ? FLOW_INSTALL_TITLE : FLOW_INSTALL_FORWARDER,
                             dsi ? CARD_SD : CARD_FLASHCARD, fpath};
    if (!reportBegin(frontend, start)) return false;
    if (!dsi) return installFc(frontend, fpath, banner);
    const char* templatePath = SDCARD_TEMPLATE_COPY;
    if (!_generateForwarder(frontend, fpath, templatePath, banner)) return false;
    TitleInstall run = {frontend};
    run.h = getRomHeader(templatePath);
    if (!run.h) return installError(frontend, CAUSE_OPEN_IMAGE);
    const bool installed = _installTitle(&run, templatePath, randomize);
    free(run.h);
    return installed;
}
