// Start-up after crt0: screens powered, interrupts, standard output, the
// loader's arguments; then the system's main, and power off when it returns.
#include "start.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "hardware.h"
#include "ipc.h"

static const u32 ARGV_MAGIC = 0x5F617267;  // "_arg"
static const int ARGUMENTS_MAX = 16;
static const u32 ARGUMENTS_SIZE_MAX = 0x100;
static const u32 ARM7_WAIT_FRAMES = 30;

// The loader's argument area: a NUL-separated command line.
struct ArgvArea {
    u32 magic;
    const char* commandLine;
    u32 length;
};

static volatile u32 frames;
static volatile u32 frameWraps;
static u64 startTime;

// What crt0 hands to main.
extern "C" {
char* dsArguments[ARGUMENTS_MAX + 1];
int dsArgumentCount;
}

u64 dsFrameCount(void) {
    u32 wraps, count;
    do {
        wraps = frameWraps;
        count = frames;
    } while (wraps != frameWraps);
    return (u64)wraps << 32 | count;
}

u64 dsStartTime(void) {
    return startTime;
}

const char* dsProgramPath(void) {
    return dsArgumentCount > 0 ? dsArguments[0] : nullptr;
}

// Called by the BIOS's dispatch in IRQ mode. IntrWait looks for the
// interrupts it waits for in the flags word.
static void _interrupt() {
    u32 pending = DS_REG32(IE) & DS_REG32(IF);
    DS_REG32(IF) = pending;
    DS_REG32(DTCM_IRQ_FLAGS) |= pending;
    if (pending & IRQ_VBLANK) {
        u32 count = frames + 1;
        frames = count;
        if (count == 0) frameWraps = frameWraps + 1;
    }
}

static void _enableInterrupts() {
    DS_REG32(DTCM_IRQ_HANDLER) = (u32)&_interrupt;
    DS_REG32(DTCM_IRQ_FLAGS) = 0;
    DS_REG32(IE) = IRQ_VBLANK;
    DS_REG32(IF) = ~0u;
    DS_REG16(DISPSTAT) |= DISPSTAT_VBLANK_IRQ;
    DS_REG32(IME) = 1;
    asm volatile(
        "mrs r0, cpsr\n"
        "bic r0, r0, #0x80\n"
        "msr cpsr_c, r0\n" ::
            : "r0", "memory");
}

// BIOS VBlankIntrWait: discards earlier blanks and sleeps until the next.
// The screens show all text written before the wait.
void swiWaitForVBlank(void) {
    dsConsoleRefresh();
    asm volatile("swi 0x050000" ::: "r0", "r1", "r2", "r3", "r12", "lr", "memory");
}

static void _powerScreens() {
    DS_REG16(POWCNT1) = POWER_LCD | POWER_2D_MAIN | POWER_2D_SUB | POWER_MAIN_ON_TOP;
    // A loader may leave either screen faded out.
    DS_REG16(MASTER_BRIGHT_MAIN) = 0;
    DS_REG16(MASTER_BRIGHT_SUB) = 0;
}

// Copies the command line, so that nothing the program does to the end of
// RAM can change it.
static void _takeArguments() {
    const ArgvArea* area = (const ArgvArea*)ARGV_AREA;
    if (area->magic != ARGV_MAGIC || !area->commandLine || area->length == 0 ||
        area->length > ARGUMENTS_SIZE_MAX)
        return;
    char* line = (char*)malloc(area->length + 1);
    if (!line) return;
    memcpy(line, area->commandLine, area->length);
    line[area->length] = '\0';
    for (u32 at = 0; at < area->length && dsArgumentCount < ARGUMENTS_MAX;) {
        dsArguments[dsArgumentCount++] = line + at;
        at += strlen(line + at) + 1;
    }
}

extern "C" [[noreturn]] void dsPowerOff(void) {
    DS_REG16(IPC_SYNC_REGISTER) = IPC_REQUEST_POWER_OFF << IPC_SYNC_OUTPUT_SHIFT;
    for (;;) swiWaitForVBlank();
}

// The ARM7 starts with us; give it a moment to fill in the shared block.
static void _waitForArm7() {
    for (u32 frame = 0; frame < ARM7_WAIT_FRAMES; frame++) {
        if (IPC_SHARED->ready == IPC_SHARED_READY) {
            startTime = IPC_SHARED->startTime;
            return;
        }
        swiWaitForVBlank();
    }
}

// Everything main relies on; crt0 then calls main with the arguments and
// powers off when it returns.
extern "C" void dsStart(void) {
    _powerScreens();
    _takeArguments();
    // Progress lines end without a newline and must show at once.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    _enableInterrupts();
    _waitForArm7();
}
