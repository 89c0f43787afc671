// Writes the unsigned title metadata (title.tmd) for a content image.
#include "maketmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frontend.h"
#include "rom.h"

// Where the image's header keeps the identity fields.
static const long HEADER_TID_HIGH = offsetof(tDSiHeader, tid_high);
static const long HEADER_GAME_CODE = offsetof(tNDSHeader, gameCode);
static const long HEADER_MAKER_CODE = offsetof(tNDSHeader, makercode);

static const u8 TMD_AGE_RATING_NONE = 0x80;
static const size_t TMD_CONTENT_SIZE_LOW = TMD_CONTENT_SIZE + 4;  // the upper word stays 0

static const size_t HASH_CHUNK = 512;

// A field past the end of a short image stays zero; one the card failed to
// give makes the metadata unusable.
static bool _readAt(FILE* app, long offset, u8* out, size_t size) {
    if (fseek(app, offset, SEEK_SET) != 0) return false;
    const bool whole = fread(out, 1, size, app) == size;
    const bool failed = ferror(app) != 0;
    clearerr(app);
    return whole || !failed;
}

static void _put16(u8* at, u16 value) {
    at[0] = (u8)(value >> 8);
    at[1] = (u8)value;
}

static void _put32(u8* at, u32 value) {
    _put16(at, (u16)(value >> 16));
    _put16(at + 2, (u16)value);
}

static bool _setIdentity(u8* tmd, FILE* app) {
    u8 tidHigh[4] = {};
    bool read = _readAt(app, HEADER_TID_HIGH, tidHigh, sizeof(tidHigh));
    for (int i = 0; i < 4; i++) tmd[TMD_TITLE_ID_HIGH + i] = tidHigh[3 - i];
    read = _readAt(app, HEADER_GAME_CODE, tmd + TMD_TITLE_ID_LOW, 4) && read;
    read = _readAt(app, HEADER_MAKER_CODE, tmd + TMD_GROUP_ID, 2) && read;
    memset(tmd + TMD_AGE_RATINGS, TMD_AGE_RATING_NONE, TMD_AGE_RATINGS_SIZE);
    _put16(tmd + TMD_CONTENT_COUNT, 1);
    _put16(tmd + TMD_CONTENT_TYPE, 1);
    return read;
}

// The whole image through one fixed buffer, with the progress bar. False
// when it could not all be read: the digest would describe another file.
static bool _hashImage(const Frontend& frontend, u8* digest, FILE* app, u32 size) {
    u8 buffer[HASH_CHUNK];
    swiSHA1context_t ctx;
    swiSHA1Init(&ctx);
    const bool positioned = fseek(app, 0, SEEK_SET) == 0;
    u32 hashed = 0;
    size_t got;
    do {
        got = fread(buffer, 1, HASH_CHUNK, app);
        swiSHA1Update(&ctx, buffer, got);
        hashed += (u32)got;
        reportProgress(frontend, hashed, size);
    } while (got == HASH_CHUNK);
    reportProgressEnd(frontend);
    swiSHA1Final(digest, &ctx);
    return positioned && !ferror(app) && hashed == size;
}

static bool _createTmd(const Frontend& frontend, u8* tmd, FILE* app) {
    bool read = _setIdentity(tmd, app);
    const long end = fseek(app, 0, SEEK_END) == 0 ? ftell(app) : -1;
    const u32 size = (u32)end;
    _put32(tmd + TMD_CONTENT_SIZE_LOW, size);
    read = _hashImage(frontend, tmd + TMD_CONTENT_SHA1, app, size) && read;
    return read && end >= 0;
}

void tmd_create(u8* tmd, FILE* app) {
    if (!tmd || !app) return;
    _createTmd(NO_FRONTEND, tmd, app);
}

static int _fail(const Frontend& frontend, MetadataCause cause, const char* path) {
    reportEvent(frontend, {.kind = EVENT_METADATA_FAILED, .path = path, .cause = cause});
    return 1;
}

int maketmd(const char* input, const char* tmdPath) {
    return maketmd(NO_FRONTEND, input, tmdPath);
}

int maketmd(const Frontend& frontend, const char* input, const char* tmdPath) {
    if (!input || !tmdPath) {
        reportEvent(frontend, {.kind = EVENT_METADATA_USAGE});
        return 1;
    }
    reportEvent(frontend, {.kind = EVENT_METADATA_BEGUN, .path = input});
    FILE* app = fopen(input, "rb");
    if (!app) return _fail(frontend, METADATA_OPEN_INPUT, input);
    FILE* tmdFile = fopen(tmdPath, "wb");
    if (!tmdFile) {
        fclose(app);
        return _fail(frontend, METADATA_OPEN_OUTPUT, tmdPath);
    }
    u8* tmd_template = (u8*)calloc(1, TMD_SIZE);
    size_t written = 0;
    const bool allocated = tmd_template != nullptr;
    bool read = false;
    if (allocated) {
        read = _createTmd(frontend, tmd_template, app);
        // Metadata that does not describe the content is not written.
        if (read) written = fwrite(tmd_template, 1, TMD_SIZE, tmdFile);
    }
    free(tmd_template);
    fclose(app);
    // A full card may refuse the buffered bytes only at the close.
    const bool closed = fclose(tmdFile) == 0;
    if (allocated && !read) return _fail(frontend, METADATA_READ, input);
    if (written != TMD_SIZE || !closed) return _fail(frontend, METADATA_WRITE, tmdPath);
    return 0;
}
