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
static const size_t ERROR_TEXT_SIZE = 512;

// One installation under way.
struct TitleInstall {
    tDSiHeader* h;
    bool fixHeader;
    bool createdTitle;  // this run made dirPath, so a failure may take it away
    char dirPath[DIR_PATH_SIZE];
    char contentPath[CONTENT_PATH_SIZE];
    char appPath[FILE_PATH_SIZE];
    char tmdPath[FILE_PATH_SIZE];
};

bool _openMenuSlot() {
    reportLog(LOG_STEP, "Open DSi menu slot?...");
    if (getMenuSlotsFree() > 0) {
        reportStepResult(STEP_YES);
        return true;
    }
    reportStepResult(STEP_NO);
    return reportAsk(QUESTION_NO_MENU_SLOT, "Try installing anyway?");
}

// The path as the console may show it (its control bytes as '?'); null
// when there is no memory for it.
static char* _shownPath(const char* fpath) {
    const size_t size = strlen(fpath) + 1;
    char* shown = (char*)malloc(size);
    return shown ? shownText(shown, size, fpath, false) : NULL;
}

static bool _confirm(const char* fpath) {
    char* shown = _shownPath(fpath);
    const size_t size = strlen(fpath) + 64;
    char* question = (char*)malloc(size);
    const bool asked = shown && question;
    if (asked) snprintf(question, size, "Are you sure you want to install\n%s\n", shown);
    const bool yes = asked && reportAsk(QUESTION_CONFIRM_INSTALL, question);
    free(question);
    free(shown);
    return yes;
}

// A fresh identity where needed, then the title kind.
static bool _settleIdentity(TitleInstall* run, bool randomize) {
    if (needsNewIdentity(run->h, randomize)) run->fixHeader = _patchGameCode(run->h);
    if (!titleKindAccepted(run->h->tid_high)) return installError("This is not a DSi ROM.\n");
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
static bool _failTitle(TitleInstall* run, const char* text) {
    if (run->createdTitle) {
        const int failErrno = errno;
        reportLog(LOG_TEXT, "\nDeleting:\n");
        deleteDir(run->dirPath);
        reportLog(LOG_TEXT, "\n");
        errno = failErrno;
    }
    return installError(text);
}

static bool _failTitleWithReason(TitleInstall* run, const char* lead) {
    char text[ERROR_TEXT_SIZE];
    snprintf(text, sizeof(text), "%s%s\n%s\n", lead, run->appPath, strerror(errno));
    return _failTitle(run, text);
}

// The forwarder image becomes the title's content.
static bool _copyContent(TitleInstall* run, const char* templatePath) {
    reportLog(LOG_STEP, "Creating 00000000.app...");
    snprintf(run->appPath, sizeof(run->appPath), "%s/" TITLE_CONTENT_NAME, run->contentPath);
    if (copyFile(templatePath, run->appPath) != COPY_DONE) return _failTitleWithReason(run, "");
    reportStepResult(STEP_DONE);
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
    reportLog(LOG_STEP, "Fixing header...");
    if (_writeHeader(run)) {
        reportStepResult(STEP_DONE);
        return true;
    }
    reportStepResult(STEP_FAILED);
    return _failTitleWithReason(run, "Could not write the new header:\n");
}

// The metadata is taken from the content, so it comes after the header fix.
static bool _writeMetadata(TitleInstall* run) {
    snprintf(run->tmdPath, sizeof(run->tmdPath), "%s/" TITLE_METADATA_NAME, run->contentPath);
    if (maketmd(run->appPath, run->tmdPath) != 0)
        return _failTitle(run, "Failed to generate TMD.\n");
    return true;
}

// "Installing" and the path; a new log.
static void _reportHeading(const char* fpath) {
    char* shown = _shownPath(fpath);
    const size_t size = (shown ? strlen(shown) : 0) + sizeof("Installing \n\n");
    char* line = (char*)malloc(size);
    if (line) snprintf(line, size, "Installing %s\n\n", shown ? shown : "");
    reportLog(LOG_HEADING, line ? line : "Installing \n\n");
    free(line);
    free(shown);
}

// Everything after the build, with the forwarder's header read back.
static bool _installTitle(TitleInstall* run, const char* templatePath, bool randomize) {
    if (!_settleIdentity(run, randomize)) return false;
    if (!fitsOnCard(templatePath)) return false;
    if (_iqueHack(run->h)) run->fixHeader = true;
    _makeTitleKindDir(run);
    if (!settleTitleInUse(run->h, run->dirPath)) return false;
    if (!_openMenuSlot()) return installDeclined("Not enough icon slots available.\n");
    _makeTitleDir(run);
    if (!_copyContent(run, templatePath)) return false;
    if (!_fixHeader(run)) return false;
    if (!_writeMetadata(run)) return false;
    finishInstall();
    return true;
}

bool install(const char* fpath, bool randomize) {
    if (!fpath) return false;
    if (!_confirm(fpath)) return false;
    return installConfirmed(fpath, randomize);
}

bool installConfirmed(const char* fpath, bool randomize) {
    if (!fpath) return false;
    _reportHeading(fpath);
    if (!isDSiMode()) return installFc(fpath);
    const char* templatePath = SDCARD_TEMPLATE_COPY;
    if (!_generateForwarder(fpath, templatePath)) return false;
    TitleInstall run = {};
    run.h = getRomHeader(templatePath);
    if (!run.h) return installError("Could not open file.\n");
    const bool installed = _installTitle(&run, templatePath, randomize);
    free(run.h);
    return installed;
}
