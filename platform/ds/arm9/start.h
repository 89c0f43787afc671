// Between the DS platform's files: start-up facts, frames and power.
#pragma once

#include "platform.h"

enum { DS_FRAMES_PER_SECOND = 60 };

// Vertical blanks since start-up.
u64 dsFrameCount(void);
// Seconds since 1970 at start-up, as far as the platform knows them.
u64 dsStartTime(void);
// The program's own path from the loader's argument area, or null.
const char* dsProgramPath(void);
// Asks the ARM7 to switch the console off; does not return.
extern "C" [[noreturn]] void dsPowerOff(void);
