// The frame benchmark's buttons. By default A is pressed on every other
// sample, so that each question and each "press a button" of a flow is
// answered within two frames and no person's timing enters the count. A
// script of presses (each followed by a release) replaces that while it
// lasts; its last press is timed, from the sample that gives it to the next
// one, which comes only after the program has done what the press asked.
#include "keys.h"

#include "start.h"

static u32 held;
static u32 previous;

static const u32* script;
static int length;
static int at;  // samples given: a press, then a release, for each entry
static u64 lastPressAt;
static u64 firstSampleAt;
static void (*ended)(u64 frames);

void benchKeys(const u32* presses, int count, void (*done)(u64 frames)) {
    script = presses;
    length = count;
    at = 0;
    ended = done;
    firstSampleAt = 0;
}

void benchKeysReleased(void) {
    held = 0;
}

u64 benchScriptStartedAt(void) {
    return firstSampleAt;
}

void scanKeys(void) {
    previous = held;
    if (!script) {
        held = held ? 0u : (u32)KEY_A;
        return;
    }
    if (at < 2 * length) {
        bool press = at % 2 == 0;
        held = press ? script[at / 2] : 0u;
        if (press) lastPressAt = dsFrameCount();
        if (at == 0) firstSampleAt = lastPressAt;
        at++;
        if (at < 2 * length) return;
    }
    // The release after the last press: the frames since that press are
    // counted, and the handler may give the next script.
    u64 frames = dsFrameCount() - lastPressAt;
    script = nullptr;
    held = 0;
    if (ended) ended(frames);
}

u32 keysDown(void) {
    return held & ~previous;
}

u32 keysHeld(void) {
    return held;
}
