// Between the host platform's own files.
#pragma once

#include "host.h"

// Each file's share of hostReset.
void hostResetConsoleState();
void hostResetInputState();
void hostResetDeviceState();
void hostResetSystemState();
