// The system-memory flow: a forwarder installed as a title in the SD card's
// system-memory tree, with its content, header fix and title metadata.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "install_steps.h"
#include "main.h"
#include "maketmd.h"
#include "message.h"
#include "storage.h"

static const char* const TITLE_ROOT = "/title";
static const size_t DIR_PATH_SIZE = 32;
static const size_t CONTENT_PATH_SIZE = 64;
static const size_t FILE_PATH_SIZE = 80;
static const size_t ERROR_TEXT_SIZE = 512;

// One installation under way.
struct _TitleInstall {
    tDSiHeader* h;
    bool fixHeader;
    bool createdTitle;  // this run made dirPath, so a failure may take it away
    char dirPath[DIR_PATH_SIZE];
    char contentPath[CONTENT_PATH_SIZE];
    char appPath[FILE_PATH_SIZE];
    char tmdPath[FILE_PATH_SIZE];
};

static void _printDone() {
    printf("\e[42m");
    printf("Done\n");
    printf("\e[47m");
}

bool _openMenuSlot() {
    printf("Open DSi menu slot?...");
    swiWaitForVBlank();
    if (getMenuSlotsFree() > 0) {
        printf("\e[42m");
        printf("Yes\n");
        printf("\e[47m");
        return true;
    }
    printf("\e[31m");
    printf("No\n");
    printf("\e[47m");
    return choicePrint("Try installing anyway?");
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
    const bool yes = asked && choiceBox(question);
    free(question);
    free(shown);
    return yes;
}

// A fresh identity where needed, then the title kind.
static bool _settleIdentity(_TitleInstall* run, bool randomize) {
    if (_needsNewIdentity(run->h, randomize)) run->fixHeader = _patchGameCode(run->h);
    if (!_titleKindAccepted(run->h->tid_high)) return installError("This is not a DSi ROM.\n");
    return true;
}

// The category directory; the title's own is made after the questions.
static void _makeTitleKindDir(_TitleInstall* run) {
    mkdir(TITLE_ROOT, 0777);
    snprintf(run->dirPath, sizeof(run->dirPath), "/title/%08x", (unsigned)run->h->tid_high);
    mkdir(run->dirPath, 0777);
    snprintf(run->dirPath, sizeof(run->dirPath), "/title/%08x/%08x", (unsigned)run->h->tid_high,
             (unsigned)run->h->tid_low);
}

// Only a directory this run made is this run's to take away: not one that
// survived a failed deletion, nor whatever else already held the name.
static void _makeTitleDir(_TitleInstall* run) {
    run->createdTitle = mkdir(run->dirPath, 0777) == 0;
    snprintf(run->contentPath, sizeof(run->contentPath), "%s/content", run->dirPath);
    mkdir(run->contentPath, 0777);
}

// A half-written title would still take a home-menu slot: what this run made
// goes again before the failure is reported.
static bool _failTitle(_TitleInstall* run, const char* text) {
    if (run->createdTitle) {
        const int failErrno = errno;
        printf("\nDeleting:\n");
        deleteDir(run->dirPath);
        printf("\n");
        errno = failErrno;
    }
    return installError(text);
}

static bool _failTitleWithReason(_TitleInstall* run, const char* lead) {
    char text[ERROR_TEXT_SIZE];
    snprintf(text, sizeof(text), "%s%s\n%s\n", lead, run->appPath, strerror(errno));
    return _failTitle(run, text);
}

// The forwarder image becomes the title's content.
static bool _copyContent(_TitleInstall* run, const char* templatePath) {
    printf("Creating 00000000.app...");
    swiWaitForVBlank();
    snprintf(run->appPath, sizeof(run->appPath), "%s/00000000.app", run->contentPath);
    if (copyFile(templatePath, run->appPath) != COPY_DONE) return _failTitleWithReason(run, "");
    _printDone();
    return true;
}

// The changed identity in the installed copy, with a fresh CRC and digest.
static bool _writeHeader(_TitleInstall* run) {
    tDSiHeader* h = run->h;
    h->ndshdr.headerCRC16 = romHeaderCRC16(&h->ndshdr);
    swiSHA1Calc((u8*)h + DSI_HEADER_DIGEST_OFFSET, h, DSI_HEADER_DIGEST_LENGTH);
    FILE* f = fopen(run->appPath, "r+");
    if (!f) return false;
    bool written = fseek(f, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof(*h), f) == sizeof(*h);
    int writeErrno = errno;
    if (fclose(f) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    errno = writeErrno;
    return written;
}

// The content must not keep the old identity while its directory
// and metadata name the new one.
static bool _fixHeader(_TitleInstall* run) {
    if (!run->fixHeader) return true;
    printf("Fixing header...");
    swiWaitForVBlank();
    if (_writeHeader(run)) {
        _printDone();
        return true;
    }
    printf("\e[31m");
    printf("Failed\n");
    printf("\e[47m");
    return _failTitleWithReason(run, "Could not write the new header:\n");
}

// The metadata is taken from the content, so it comes after the header fix.
static bool _writeMetadata(_TitleInstall* run) {
    snprintf(run->tmdPath, sizeof(run->tmdPath), "%s/title.tmd", run->contentPath);
    if (maketmd(run->appPath, run->tmdPath) != 0)
        return _failTitle(run, "Failed to generate TMD.\n");
    return true;
}

// Everything after the build, with the forwarder's header read back.
static bool _installTitle(_TitleInstall* run, const char* templatePath, bool randomize) {
    if (!_settleIdentity(run, randomize)) return false;
    if (!_fitsOnCard(templatePath)) return false;
    if (_iqueHack(run->h)) run->fixHeader = true;
    _makeTitleKindDir(run);
    if (!_settleTitleInUse(run->h, run->dirPath)) return false;
    if (!_openMenuSlot()) return installError("Not enough icon slots available.\n");
    _makeTitleDir(run);
    if (!_copyContent(run, templatePath)) return false;
    if (!_fixHeader(run)) return false;
    if (!_writeMetadata(run)) return false;
    _finishInstall();
    return true;
}

bool install(const char* fpath, bool randomize) {
    if (!fpath) return false;
    if (!_confirm(fpath)) return false;
    return installConfirmed(fpath, randomize);
}

bool installConfirmed(const char* fpath, bool randomize) {
    if (!fpath) return false;
    clearScreen(&bottomScreen);
    char* shown = _shownPath(fpath);
    printf("Installing %s\n\n", shown ? shown : "");
    free(shown);
    swiWaitForVBlank();
    if (!isDSiMode()) return installFc(fpath);
    const char* templatePath = SDCARD_TEMPLATE_COPY;
    if (!_generateForwarder(fpath, templatePath)) return false;
    _TitleInstall run = {};
    run.h = getRomHeader(templatePath);
    if (!run.h) return installError("Could not open file.\n");
    const bool installed = _installTitle(&run, templatePath, randomize);
    free(run.h);
    return installed;
}
