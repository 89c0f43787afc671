// The flashcard flow: a self-contained forwarder ROM under /forwarders, and
// the free-space question both flows ask.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install_steps.h"
#include "message.h"
#include "storage.h"

static const char* const FORWARDERS_DIR = "/forwarders";
// "/forwarders/" and a name that fitted the template's path field.
static const size_t FORWARDER_PATH_SIZE = 16 + FLASHCARD_PATH_LENGTH;
static const size_t ERROR_TEXT_SIZE = 512;

bool _checkSdSpace(unsigned long long size) {
    printf("Enough room on SD card?...");
    swiWaitForVBlank();
    if (getSDCardFree() < size) {
        printf("\e[31m");
        printf("No\n");
        printf("\e[47m");
        return false;
    }
    printf("\e[42m");
    printf("Yes\n");
    printf("\e[47m");
    return true;
}

// The characters after the last '/', extension included.
static const char* _fileName(const char* fpath) {
    const char* slash = strrchr(fpath, '/');
    return slash ? slash + 1 : fpath;
}

bool _fitsOnCard(const char* templatePath) {
    printf("Install Size: ");
    swiWaitForVBlank();
    const unsigned long long fileSize = getRomSize(templatePath);
    printBytes(fileSize);
    printf("\n");
    if (!_checkSdSpace(fileSize)) return installError("Not enough space on SD.\n");
    return true;
}

// An existing forwarder of that name goes only when the user says so.
static bool _replaceExisting(const char* newPath) {
    if (access(newPath, F_OK) != 0) return true;
    if (!choicePrint("Forwarder already exists.\nReplace it?"))
        return installError("User cancelled install.\n");
    printf("\nDeleting:\n");
    deleteDir(newPath);
    printf("\n");
    return true;
}

static bool _createForwarder(const char* templatePath, const char* newPath) {
    printf("Creating forwarder...");
    swiWaitForVBlank();
    if (copyFile(templatePath, newPath) != COPY_DONE) {
        const char* reason = strerror(errno);
        char shown[ERROR_TEXT_SIZE];
        char text[ERROR_TEXT_SIZE];
        snprintf(text, sizeof(text), "%s\n%s\n", shownText(shown, sizeof(shown), newPath, false),
                 reason);
        return installError(text);
    }
    printf("\e[42m");
    printf("Done\n");
    printf("\e[47m");
    return true;
}

void _finishInstall() {
    printf("\e[42m");
    printf("\nInstallation complete.\n");
    printf("\e[47m");
    printf("Back - [B]\n");
    keyWait(KEY_A | KEY_B);
}

// Everything after the build, once the image's header was read back.
static bool _placeForwarder(const char* fpath, const char* templatePath) {
    if (!_fitsOnCard(templatePath)) return false;
    mkdir(FORWARDERS_DIR, 0777);
    char newPath[FORWARDER_PATH_SIZE];
    snprintf(newPath, sizeof(newPath), "%s/%s", FORWARDERS_DIR, _fileName(fpath));
    if (!_replaceExisting(newPath)) return false;
    if (!_createForwarder(templatePath, newPath)) return false;
    _finishInstall();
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
