// The storage check screen: free home-menu slots, device space and system memory.
#include "storage_check.h"

#include <stdio.h>
#include <unistd.h>

#include "message.h"
#include "screens.h"
#include "storage.h"

static const float BLOCK_SCALE = 1.0f / (float)(int)STORAGE_BLOCK_SIZE;

static void _printSlots() {
    printf("Free Home Menu Slots:\n");
    swiWaitForVBlank();
    printf("\t%d / ", getMenuSlotsFree());
    swiWaitForVBlank();
    printf("%d\n", getMenuSlots());
    swiWaitForVBlank();
}

static void _printDeviceSpace() {
    printf("\nFree SD Space:\n\t");
    swiWaitForVBlank();
    unsigned long long freeBytes = getSDCardFree();
    printBytes(freeBytes);
    printf(" / ");
    swiWaitForVBlank();
    unsigned long long totalBytes = getSDCardSize();
    printBytes(totalBytes);
    printf("\n");
    swiWaitForVBlank();
    printf("\t%d / %d blocks\n", (int)(freeBytes / STORAGE_BLOCK_SIZE),
           (int)(totalBytes / STORAGE_BLOCK_SIZE));
}

static void _printDsiSpace() {
    printf("\nFree DSi Space:\n\t");
    swiWaitForVBlank();
    unsigned long long freeBytes = getDsiFree();
    printBytes(freeBytes);
    printf(" / ");
    swiWaitForVBlank();
    unsigned long long totalBytes = getDsiSize();
    printBytes(totalBytes);
    printf("\n");
    swiWaitForVBlank();
    printf("\t%.0f / %.0f blocks\n", (float)(u32)freeBytes * BLOCK_SCALE,
           (float)(u32)totalBytes * BLOCK_SCALE);
}

void testMenu() {
    clearScreen(&topScreen);
    printf("Storage Check Test\n\n");
    clearScreen(&bottomScreen);
    bool systemMemory = isDSiMode() && access("sd:/", F_OK) == 0;
    if (systemMemory) _printSlots();
    _printDeviceSpace();
    if (systemMemory) _printDsiSpace();
    printf("\nBack - [B]\n");
    keyWait(KEY_B);
}
