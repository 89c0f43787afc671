// ARM9 memory-mapped registers and fixed addresses the DS platform uses.
#pragma once

#include "platform.h"

#define DS_REG8(address) (*(volatile u8*)(address))
#define DS_REG16(address) (*(volatile u16*)(address))
#define DS_REG32(address) (*(volatile u32*)(address))

enum : u32 {
    // Display engines: A is the main engine, B the sub engine.
    DISPCNT_MAIN = 0x04000000,
    DISPCNT_SUB = 0x04001000,
    DISPSTAT = 0x04000004,
    BG0CNT_MAIN = 0x04000008,
    BG0CNT_SUB = 0x04001008,
    MASTER_BRIGHT_MAIN = 0x0400006C,
    MASTER_BRIGHT_SUB = 0x0400106C,
    POWCNT1 = 0x04000304,

    VRAMCNT_A = 0x04000240,
    VRAMCNT_C = 0x04000242,
    VRAM_BANK_ENABLE = 0x80,

    BG_VRAM_MAIN = 0x06000000,
    BG_VRAM_SUB = 0x06200000,
    BG_PALETTE_MAIN = 0x05000000,
    BG_PALETTE_SUB = 0x05000400,

    // Buttons: A, B, SELECT, START, the pad, R and L, active low.
    KEYINPUT = 0x04000130,
    EXMEMCNT = 0x04000204,
    EXMEMCNT_SLOT2_ARM7 = 1u << 7,

    IME = 0x04000208,
    IE = 0x04000210,
    IF = 0x04000214,
    IRQ_VBLANK = 1u << 0,
    DISPSTAT_VBLANK_IRQ = 1u << 3,

    // Data tightly-coupled memory; the BIOS's interrupt dispatch reads the
    // handler from its last word and IntrWait its flags from the one before.
    DTCM_BASE = 0x027C0000,
    DTCM_SIZE = 0x4000,
    DTCM_IRQ_FLAGS = DTCM_BASE + DTCM_SIZE - 8,
    DTCM_IRQ_HANDLER = DTCM_BASE + DTCM_SIZE - 4,

    // What the firmware and the loader leave at the end of main RAM.
    FIRMWARE_USER_SETTINGS = 0x027FFC80,
    USER_SETTINGS_LANGUAGE = 0x64,  // bits 0-2
    ARGV_AREA = 0x02FFFE70,
};

// Power control: both screens' LCDs, both 2D engines, main engine on top.
enum : u16 {
    POWER_LCD = 1u << 0,
    POWER_2D_MAIN = 1u << 1,
    POWER_2D_SUB = 1u << 9,
    POWER_MAIN_ON_TOP = 1u << 15,
};
