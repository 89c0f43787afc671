// The frame benchmark's scripted buttons (bench/ds/keys.cpp).
#pragma once

#include "platform.h"

// Presses `presses` in turn from the next sample on, each followed by a
// release; at the sample after the last press, `done` gets the frames from
// that press to it and may give the next script. Without a script, A is
// pressed on every other sample.
void benchKeys(const u32* presses, int count, void (*done)(u64 frames));

// The frame of the current script's first sample (0 before it is given).
u64 benchScriptStartedAt(void);

// The next sample without a script presses A: a wait for A then takes one
// frame, whatever the samples before it were.
void benchKeysReleased(void);
