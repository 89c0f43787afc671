/* Between the ARM9 and the ARM7: the IPC sync register carries 4 bits each
   way (one side's bits 8-11 are the other's bits 0-3), and a small block of
   main RAM that both read carries what does not fit. C, for both sides. */
#ifndef BRINDLEWICK_DS_IPC_H
#define BRINDLEWICK_DS_IPC_H

#include <stdint.h>

#define IPC_SYNC_REGISTER 0x04000180u
#define IPC_SYNC_OUTPUT_SHIFT 8
#define IPC_SYNC_INPUT_MASK 0x0Fu

/* ARM7 to ARM9: the buttons that only the ARM7 reads, set while held. */
#define IPC_KEY_X 0x1u
#define IPC_KEY_Y 0x2u

/* ARM9 to ARM7: requests. */
#define IPC_REQUEST_NONE 0x0u
#define IPC_REQUEST_POWER_OFF 0xFu

/* In the 64 KiB at the end of main RAM that the ARM9 program leaves alone,
   clear of what the firmware and the loader keep there. */
#define IPC_SHARED_ADDRESS 0x023F0000u
#define IPC_SHARED_READY 0x52445931u /* set by the ARM7 once the block is filled */

struct IpcShared {
    volatile uint32_t ready;
    volatile uint32_t startTime; /* seconds since 1970 from the clock, 0 unknown */
};

#define IPC_SHARED ((struct IpcShared*)IPC_SHARED_ADDRESS)

#endif
