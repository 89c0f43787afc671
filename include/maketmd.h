// The title metadata writer: title.tmd beside a title's content image.
#pragma once

#include <stdio.h>

#include "platform.h"

enum { TMD_SIZE = 520 };

// 0 on success, 1 when it could not start or could not write the file.
int maketmd(const char* input, const char* tmdPath);
// Fills a zeroed TMD_SIZE-byte buffer from an image open for reading; leaves
// the stream at the end of the file.
void tmd_create(u8* tmd, FILE* app);
