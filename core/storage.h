// File and directory operations that report their progress to the front end, and capacity and
// home-menu slot accounting.
#pragma once

#include <stdio.h>

#include "frontend.h"
#include "platform.h"

// Results of copyFile and copyFilePart.
enum CopyResult {
    COPY_DONE = 0,
    COPY_NO_SOURCE_PATH = 1,
    COPY_NO_DESTINATION_PATH = 2,
    COPY_SOURCE_OPEN_FAILED = 3,  // the destination is untouched
    COPY_DESTINATION_OPEN_FAILED = 4,
    COPY_WRITE_FAILED = 5,  // a write or the destination's close failed
    COPY_READ_FAILED = 6,   // a read failed, or a whole file came back short
};

enum {
    STORAGE_BLOCK_SIZE = 131072,  // 128 KiB, the unit of system memory
    MENU_SLOTS = 39,              // titles the home menu holds
};
#define DSI_MEMORY_SIZE 134217728ULL  // 128 MiB of system memory

// Closes `f` and leaves errno as it was, for a failure that came before.
void closeKeepingErrno(FILE* f);
// Closes `f`, written to: true when `written` and the close succeeded (a full
// card may refuse the buffered bytes only there). On false errno is the
// first failure's: the writes' when they failed, else the close's.
bool closeWritten(FILE* f, bool written);

bool fileExists(const char* path);
// A copy's progress and a deletion's entries go to `frontend`; without one,
// to nobody.
int copyFile(const Frontend& frontend, const char* src, const char* dst);
int copyFile(const char* src, const char* dst);
int copyFilePart(const Frontend& frontend, const char* src, u32 offset, u32 size, const char* dst);
int copyFilePart(const char* src, u32 offset, u32 size, const char* dst);
unsigned long long getFileSize(FILE* f);
unsigned long long getFileSizePath(const char* path);
bool dirExists(const char* path);
bool deleteDir(const Frontend& frontend, const char* path);
bool deleteDir(const char* path);
unsigned long long getDirSize(const char* path);

// Calls `visit` (when not null) for every title that takes a home-menu slot
// (titleKinds): each directory in /title/<category>, category by category,
// in listing order. Gives their number.
typedef void (*TitleVisitor)(const char* category, const char* name, void* context);
int forEachTitle(TitleVisitor visit, void* context);

int getMenuSlots();
int getMenuSlotsFree();
unsigned long long getSDCardSize();
unsigned long long getSDCardFree();
unsigned long long getDsiSize();
unsigned long long getDsiFree();
