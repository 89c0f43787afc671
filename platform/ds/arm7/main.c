/* The ARM7 program: reads the clock once for the ARM9, then every frame
   passes X and Y on to it and watches for its request to power off. */
#include "arm7.h"
#include "ipc.h"

#define EXTKEY_XY 0x3u

static void interrupt(void) {
    uint32_t pending = REG32(IE) & REG32(IF);
    REG32(IF) = pending;
    REG32(BIOS_IRQ_FLAGS) |= pending;
}

static void enableInterrupts(void) {
    REG32(BIOS_IRQ_HANDLER) = (uint32_t)&interrupt;
    REG32(BIOS_IRQ_FLAGS) = 0;
    REG32(IE) = IRQ_VBLANK;
    REG32(IF) = ~0u;
    REG16(DISPSTAT) |= DISPSTAT_VBLANK_IRQ;
    REG32(IME) = 1;
    __asm__ volatile(
        "mrs r0, cpsr\n"
        "bic r0, r0, #0x80\n"
        "msr cpsr_c, r0\n" ::
            : "r0", "memory");
}

static void waitForVBlank(void) {
    __asm__ volatile("swi 0x050000" ::: "r0", "r1", "r2", "r3", "r12", "lr", "memory");
}

void arm7Main(void) {
    IPC_SHARED->startTime = rtcSeconds();
    IPC_SHARED->ready = IPC_SHARED_READY;
    enableInterrupts();
    for (;;) {
        waitForVBlank();
        uint32_t held = ~REG16(EXTKEYIN) & EXTKEY_XY;
        REG16(IPC_SYNC_REGISTER) = (uint16_t)(held << IPC_SYNC_OUTPUT_SHIFT);
        if ((REG16(IPC_SYNC_REGISTER) & IPC_SYNC_INPUT_MASK) == IPC_REQUEST_POWER_OFF) powerOff();
    }
}
