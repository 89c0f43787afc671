#include "storage.h"

void printBytes(unsigned long long) {}
void printProgressBar(float) {}
void clearProgressBar() {}
bool fileExists(const char*) { return false; }
int copyFile(const char*, const char*) { return COPY_NO_SOURCE_PATH; }
int copyFilePart(const char*, u32, u32, const char*) { return COPY_NO_SOURCE_PATH; }
unsigned long long getFileSize(FILE*) { return 0; }
unsigned long long getFileSizePath(const char*) { return 0; }
bool dirExists(const char*) { return false; }
bool deleteDir(const char*) { return false; }
unsigned long long getDirSize(const char*) { return 0; }
int getMenuSlots() { return MENU_SLOTS; }
int getMenuSlotsFree() { return MENU_SLOTS; }
unsigned long long getSDCardSize() { return 0; }
unsigned long long getSDCardFree() { return 0; }
unsigned long long getDsiSize() { return DSI_MEMORY_SIZE; }
unsigned long long getDsiFree() { return DSI_MEMORY_SIZE; }
