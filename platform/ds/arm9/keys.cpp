// Buttons: ten from the ARM9's key register, X and Y from the ARM7, which
// alone can read them and passes them on through the IPC sync register.
#include "hardware.h"
#include "ipc.h"

static const u16 KEYINPUT_MASK = 0x03FF;  // A to L

static u32 held;
static u32 previous;

static u32 _sample() {
    u32 keys = ~DS_REG16(KEYINPUT) & KEYINPUT_MASK;
    u32 fromArm7 = DS_REG16(IPC_SYNC_REGISTER) & IPC_SYNC_INPUT_MASK;
    if (fromArm7 & IPC_KEY_X) keys |= KEY_X;
    if (fromArm7 & IPC_KEY_Y) keys |= KEY_Y;
    return keys;
}

void scanKeys(void) {
    previous = held;
    held = _sample();
}

u32 keysDown(void) {
    return held & ~previous;
}

u32 keysHeld(void) {
    return held;
}
