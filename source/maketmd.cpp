// Writes the unsigned title metadata (title.tmd) for a content image.
#include "maketmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "main.h"
#include "storage.h"

// Where the image's header keeps the identity fields.
static const long HEADER_TID_HIGH = 0x234;
static const long HEADER_GAME_CODE = 0x00C;
static const long HEADER_MAKER_CODE = 0x010;

static const u8 TMD_AGE_RATING_NONE = 0x80;
static const size_t TMD_CONTENT_SIZE_LOW = TMD_CONTENT_SIZE + 4;  // the upper word stays 0

static const size_t HASH_CHUNK = 512;

static void _readAt(FILE* app, long offset, u8* out, size_t size) {
    fseek(app, offset, SEEK_SET);
    size_t got = fread(out, 1, size, app);
    (void)got;  // the installed image always holds its header
}

static void _put16(u8* at, u16 value) {
    at[0] = (u8)(value >> 8);
    at[1] = (u8)value;
}

static void _put32(u8* at, u32 value) {
    _put16(at, (u16)(value >> 16));
    _put16(at + 2, (u16)value);
}

static void _setIdentity(u8* tmd, FILE* app) {
    u8 tidHigh[4] = {};
    _readAt(app, HEADER_TID_HIGH, tidHigh, sizeof(tidHigh));
    for (int i = 0; i < 4; i++) tmd[TMD_TITLE_ID_HIGH + i] = tidHigh[3 - i];
    _readAt(app, HEADER_GAME_CODE, tmd + TMD_TITLE_ID_LOW, 4);
    _readAt(app, HEADER_MAKER_CODE, tmd + TMD_GROUP_ID, 2);
    memset(tmd + TMD_AGE_RATINGS, TMD_AGE_RATING_NONE, TMD_AGE_RATINGS_SIZE);
    _put16(tmd + TMD_CONTENT_COUNT, 1);
    _put16(tmd + TMD_CONTENT_TYPE, 1);
}

// The whole image through one fixed buffer, with the progress bar.
static void _hashImage(u8* digest, FILE* app, u32 size) {
    u8 buffer[HASH_CHUNK];
    swiSHA1context_t ctx;
    swiSHA1Init(&ctx);
    fseek(app, 0, SEEK_SET);
    u32 hashed = 0;
    size_t got;
    do {
        got = fread(buffer, 1, HASH_CHUNK, app);
        swiSHA1Update(&ctx, buffer, got);
        hashed += (u32)got;
        printProgressBar((float)hashed / (float)size);
    } while (got == HASH_CHUNK);
    clearProgressBar();
    consoleSelect(&bottomScreen);
    swiSHA1Final(digest, &ctx);
}

void tmd_create(u8* tmd, FILE* app) {
    if (!tmd || !app) return;
    _setIdentity(tmd, app);
    fseek(app, 0, SEEK_END);
    const u32 size = (u32)ftell(app);
    _put32(tmd + TMD_CONTENT_SIZE_LOW, size);
    _hashImage(tmd + TMD_CONTENT_SHA1, app, size);
}

static int _fail(const char* format, const char* path) {
    printf("\e[31m");
    printf(format, path);
    printf("\e[47m");
    return 1;
}

int maketmd(const char* input, const char* tmdPath) {
    printf("MakeTMD for DSiWare Homebrew\n");
    printf("by the Brindlewick team\n");
    if (!input || !tmdPath) {
        printf("\e[33m");
        printf("\nUsage: %s file.app <file.tmd>\n", "maketmd");
        printf("\e[47m");
        return 1;
    }
    FILE* app = fopen(input, "rb");
    if (!app) return _fail("Error at opening %s for reading.\n", input);
    FILE* tmdFile = fopen(tmdPath, "wb");
    if (!tmdFile) {
        fclose(app);
        return _fail("Error at opening %s for writing.\n", tmdPath);
    }
    u8* tmd_template = (u8*)calloc(1, TMD_SIZE);
    size_t written = 0;
    if (tmd_template) {
        tmd_create(tmd_template, app);
        written = fwrite(tmd_template, 1, TMD_SIZE, tmdFile);
    }
    free(tmd_template);
    fclose(app);
    // A full card may refuse the buffered bytes only at the close.
    const bool closed = fclose(tmdFile) == 0;
    if (written != TMD_SIZE || !closed) return _fail("Error at writing %s.\n", tmdPath);
    return 0;
}
