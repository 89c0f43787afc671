// The host platform's own controls, for the launcher and the tests. Nothing
// in source/ includes this.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

#include "platform.h"

// Back to the state of a fresh process: no devices, DSi mode, English,
// no key script, empty consoles, default memory facts, no overrides.
void hostReset();

// ---- start-up configuration (the launcher's options)
void hostSetDSiMode(bool dsi);
void hostSetLanguage(int language);
// The host directory behind "sd" or "fat" (null: none). Mounted by
// fatInitDefault; "sd" only in DSi mode.
void hostSetCardDirectory(const char* device, const char* hostDirectory);
// argv[0] as the launcher passes it, for fatInitDefault (null: none).
void hostSetProgramPath(const char* argv0);

// ---- consoles
// The console shown on the upper (true) or lower screen, or null before
// consoleInit.
const PrintConsole* hostScreen(bool top);
// The text of one row: empty cells as spaces, other bytes as stored.
std::string hostScreenRow(bool top, int row);
// Sees every piece of output as it goes to a console, with that console, and
// every clear of one (null bytes, length 0). Null: none.
using HostConsoleHook =
    std::function<void(const PrintConsole* console, const char* bytes, size_t length)>;
void hostSetConsoleHook(HostConsoleHook hook);

// ---- frames and input
enum HostFrameMode {
    HOST_FRAMES_HEADLESS,     // swiWaitForVBlank returns at once
    HOST_FRAMES_INTERACTIVE,  // it sleeps to the next 1/60 s tick
};
void hostSetFrameMode(HostFrameMode mode);
// Called by swiWaitForVBlank (in interactive mode after the sleep): the
// terminal front end draws and reads its keys there.
void hostSetFrameHook(void (*hook)());
// Gives the buttons held at each sample that follows a vertical blank, in
// place of terminal presses and key scripts (null: none). A program that
// answers the system's questions itself presses and releases through it.
using HostKeySource = std::function<u32()>;
void hostSetKeySource(HostKeySource source);
// A key press from a terminal: held at the next sample, released at the one
// after. Presses made before the first is sampled wait their turn, each
// held for one sample and released for one (at most 16 wait).
void hostPressKeys(u32 keys);
// Forgets the presses that wait (keys the user could not see acted on).
void hostDropKeyPresses();

// Key scripts (the grammar of the launcher's --keys). False, with a message
// naming the bad token, when the script does not parse.
bool hostLoadKeyScript(const std::string& script, std::string* error);
// Where `dump` steps and the final snapshot go (default: stdout).
void hostSetSnapshotOutput(FILE* out);
// The error of the first snapshot that could not be written since the
// output was set; 0 for none.
int hostSnapshotError();
// Writes one snapshot of both screens to the snapshot output.
void hostWriteSnapshot();
// The snapshot text that hostWriteSnapshot would write now, without a
// number line and without counting it.
std::string hostSnapshotBody();
// Called when the system samples with no script step left. The default
// writes the final snapshot and exits with status 2.
void hostSetScriptEndHandler(void (*handler)());
// Makes a registered device the one device-less paths reach (for tests);
// false when none has that name.
bool hostSetDefaultDevice(const char* name);
// Script steps taken so far, and steps left.
int hostScriptStepsLeft();

// ---- storage
// What statvfs reports for a device ("sd" or "fat") from now on, in place of
// the host filesystem's figures; fail makes it fail.
void hostSetStatvfs(const char* device, bool fail, unsigned long long total,
                    unsigned long long available);
void hostClearStatvfs();
// Faults for tests, per device ("sd" or "fat"): writes fail with ENOSPC once
// `bytes` more have been written (negative: no limit); a read-only card
// refuses every change with EROFS.
void hostSetWriteLimit(const char* device, long long bytes);
void hostSetReadOnly(const char* device, bool readOnly);
// Sees every file and directory of a card ("sd" or "fat") as it reaches the
// medium: a file written, at its close (while syncs are held, at their end);
// a directory, after a name in it was made, removed or renamed (null: none).
// Kept across hostReset, so that it sees a command that resets the host.
using HostSyncHook = std::function<void(const char* device, const std::string& cardPath)>;
void hostSetSyncHook(HostSyncHook hook);
// A flow's syncs, held from its beginning to its end: nothing is synced as it
// changes; hostSyncHeld syncs each file written and each directory changed
// since once (the files first) and ends the hold. 0, or -1 with errno of the
// first sync that failed and its card path in `failed`.
void hostHoldSyncs();
int hostSyncHeld(std::string* failed = nullptr);
// Card paths are found beneath the card's directory by openat2; true makes
// them found by a walk of one name at a time, as where openat2 is missing
// (tests; kept across hostReset).
void hostSetPathWalk(bool walk);
// The host path a device path resolves to (confined to the card), or empty
// when it names no card file.
std::string hostResolvePath(const char* path);

// ---- the operation hook: every operation on a card ("sd" or "fat") as the
// card sees it, for the tests' fault injection (tests/support). File reads
// and writes count as the stream passes them on (after its buffer), so a
// 128-byte copy loop makes one per buffer fill.
enum HostOperationKind {
    HOST_OP_OPEN,
    HOST_OP_READ,
    HOST_OP_WRITE,
    HOST_OP_SEEK,
    HOST_OP_CLOSE,
    HOST_OP_REMOVE,  // remove, unlink and rmdir
    HOST_OP_RENAME,
    HOST_OP_MKDIR,
    HOST_OP_STAT,  // stat and access
    HOST_OP_STATVFS,
    HOST_OP_CHDIR,
    HOST_OP_OPENDIR,
    HOST_OP_READDIR,
    HOST_OP_CLOSEDIR,
};
struct HostOperation {
    HostOperationKind kind;
    std::string device;  // "sd" or "fat"
    std::string path;    // the card path as the system named it
    long long number;    // 1 for the first operation since the hook was set
};
// What a hook answers: 0 lets the operation run; an errno makes it fail
// with that error and change nothing; HOST_OP_SHORT lets a read end early,
// as at the end of the file (other operations run as usual).
enum { HOST_OP_SHORT = -1 };
using HostOperationHook = std::function<int(const HostOperation&)>;
// Sees every card operation before it runs (null: none); restarts the count.
void hostSetOperationHook(HostOperationHook hook);
// Card operations seen since the hook was set (0 without one).
long long hostCountOperations();

// ---- memory facts of the embedded filesystem's mount
void hostSetEmulatorSignature(const char* sixBytes);      // null: none
void hostSetSlot2Memory(const void* data, size_t size);   // null: empty
void hostSetLoaderHeader(const void* data, size_t size);  // copy at 0x02FFE000
bool hostCartOwnerIsArm9();
