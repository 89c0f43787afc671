// The title metadata writer: title.tmd beside a title's content image.
#pragma once

#include <stdio.h>

#include "frontend.h"
#include "platform.h"

enum { TMD_SIZE = 520 };

// Fields of the metadata (big-endian) that the writer sets.
enum {
    TMD_TITLE_ID_HIGH = 0x18C,
    TMD_TITLE_ID_LOW = 0x190,  // the game code bytes, in file order
    TMD_GROUP_ID = 0x198,
    TMD_AGE_RATINGS = 0x1AA,
    TMD_AGE_RATINGS_SIZE = 16,
    TMD_CONTENT_COUNT = 0x1DE,
    TMD_CONTENT_TYPE = 0x1EA,
    TMD_CONTENT_SIZE = 0x1EC,  // 8 bytes; the writer fills the low word at 0x1F0
    TMD_CONTENT_SHA1 = 0x1F4,
    TMD_SHA1_SIZE = 20,
};

// 0 on success, 1 when it could not start or could not write the file.
// Reports to `frontend`; without one, to nobody.
int maketmd(const Frontend& frontend, const char* input, const char* tmdPath);
int maketmd(const char* input, const char* tmdPath);
// Fills a zeroed TMD_SIZE-byte buffer from an image open for reading; leaves
// the stream at the end of the file.
void tmd_create(u8* tmd, FILE* app);
