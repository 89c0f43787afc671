// The forwarder's title identity: random game codes and title IDs, the title
// kinds system memory takes, the iQue mark and titles already installed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frontend.h"
#include "install_steps.h"
#include "storage.h"

static const char GAME_CODE_PLACEHOLDER[4] = {'#', '#', '#', '#'};
static const int GAME_CODE_LENGTH = 4;
static const int LETTERS = 26;
static const size_t TITLE_TEST_PATH_SIZE = 32;
static const size_t QUESTION_SIZE = 64;

bool _titleIsUsed(tDSiHeader* h) {
    char path[TITLE_TEST_PATH_SIZE];
    snprintf(path, sizeof(path), TITLE_DIR_FORMAT "/", (unsigned)h->tid_high, (unsigned)h->tid_low);
    return dirExists(path);
}

bool needsNewIdentity(const tDSiHeader* h, bool randomize) {
    if (randomize) return true;
    const char* code = h->ndshdr.gameCode;
    if (memcmp(code, GAME_CODE_PLACEHOLDER, GAME_CODE_LENGTH) == 0 &&
        h->tid_low == GAME_CODE_PLACEHOLDER_TID)
        return true;
    return code[0] == 0 && h->tid_low == 0;
}

// Four capital letters; codes beginning with A are drawn again whole.
static void _drawGameCode(char* code) {
    do {
        for (int i = 0; i < GAME_CODE_LENGTH; i++) code[i] = (char)('A' + rand() % LETTERS);
    } while (code[0] == 'A');
}

bool _patchGameCode(tDSiHeader* h) {
    reportLog(LOG_STEP, "Fixing Game Code...");
    h->tid_high = TID_HIGH_DSIWARE;
    do {
        _drawGameCode(h->ndshdr.gameCode);
        h->tid_low = romGameCodeNumber(h->ndshdr.gameCode);
    } while (_titleIsUsed(h));
    reportStepResult(STEP_DONE);
    return true;
}

bool titleKindAccepted(u32 tidHigh) {
    return titleKind(tidHigh) != nullptr;
}

bool _iqueHack(tDSiHeader* h) {
    u8& region = h->ndshdr.reserved1[8];
    if (region != NDS_IQUE_REGION) return false;
    reportLog(LOG_STEP, "iQue Hack...");
    region = 0;
    reportStepResult(STEP_DONE);
    return true;
}

bool settleTitleInUse(tDSiHeader* h, const char* dirPath) {
    if (!_titleIsUsed(h)) return true;
    char question[QUESTION_SIZE];
    snprintf(question, sizeof(question), "Title %08x is already used.\nInstall anyway?",
             (unsigned)h->tid_low);
    if (!reportAsk(QUESTION_TITLE_IN_USE, question))
        return installDeclined("User cancelled install.\n");
    reportLog(LOG_TEXT, "\nDeleting:\n");
    deleteDir(dirPath);
    reportLog(LOG_TEXT, "\n");
    return true;
}
