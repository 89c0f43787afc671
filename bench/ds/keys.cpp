// The frame benchmark's buttons: A pressed on every other sample, so that
// each question and each "press a button" of the flow it times is answered
// within two frames and no person's timing enters the count.
#include "platform.h"

static u32 held;
static u32 previous;

void scanKeys(void) {
    previous = held;
    held = held ? 0u : (u32)KEY_A;
}

u32 keysDown(void) {
    return held & ~previous;
}

u32 keysHeld(void) {
    return held;
}
