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

bool install_steps::_titleIsUsed(tDSiHeader* h) {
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

static u32 wantedTidLow = 0;

void installWantIdentity(u32 tidLow) {
    wantedTidLow = tidLow;
}

bool install_steps::_patchGameCode(const Frontend& frontend, tDSiHeader* h) {
    reportStepBegun(frontend, STEP_NEW_GAME_CODE, CARD_SD);
    h->tid_high = TID_HIGH_DSIWARE;
    if (wantedTidLow) {
        // A repair: the identity of the title it replaces.
        for (int i = 0; i < GAME_CODE_LENGTH; i++)
            h->ndshdr.gameCode[i] = (char)(wantedTidLow >> (8 * (GAME_CODE_LENGTH - 1 - i)));
        h->tid_low = wantedTidLow;
        wantedTidLow = 0;
    } else
        do {
            _drawGameCode(h->ndshdr.gameCode);
            h->tid_low = romGameCodeNumber(h->ndshdr.gameCode);
        } while (_titleIsUsed(h));
    reportStepEnded(frontend, STEP_NEW_GAME_CODE, STEP_DONE);
    return true;
}

bool titleKindAccepted(u32 tidHigh) {
    return titleKind(tidHigh) != nullptr;
}

bool install_steps::_iqueHack(const Frontend& frontend, tDSiHeader* h) {
    u8& region = h->ndshdr.reserved1[8];
    if (region != NDS_IQUE_REGION) return false;
    reportStepBegun(frontend, STEP_IQUE_MARK, CARD_SD);
    region = 0;
    reportStepEnded(frontend, STEP_IQUE_MARK, STEP_DONE);
    return true;
}

bool settleTitleInUse(const Frontend& frontend, tDSiHeader* h, const char* dirPath) {
    if (!install_steps::_titleIsUsed(h)) return true;
    const Question question = {QUESTION_TITLE_IN_USE, dirPath, h->tid_high, h->tid_low};
    if (!reportAsk(frontend, question)) return installDeclined(frontend, QUESTION_TITLE_IN_USE);
    deleteReported(frontend, dirPath);
    return true;
}

bool deleteReported(const Frontend& frontend, const char* path) {
    reportEvent(frontend, {.kind = EVENT_DELETING, .path = path});
    const bool deleted = deleteDir(frontend, path);
    reportEvent(frontend, {.kind = EVENT_DELETED, .path = path});
    return deleted;
}
