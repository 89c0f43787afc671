// Host buttons, frames, key scripts and snapshots.
#include <cstdio>
#include <string>

#include "host.h"

void scanKeys(void) {}
u32 keysDown(void) { return 0; }
u32 keysHeld(void) { return 0; }
void swiWaitForVBlank(void) {}
void hostSetFrameMode(HostFrameMode) {}
void hostSetFrameHook(void (*)()) {}
void hostPressKeys(u32) {}
bool hostLoadKeyScript(const std::string&, std::string*) { return true; }
void hostSetSnapshotOutput(FILE*) {}
void hostWriteSnapshot() {}
std::string hostSnapshotBody() { return {}; }
void hostSetScriptEndHandler(void (*)()) {}
int hostScriptStepsLeft() { return 0; }
