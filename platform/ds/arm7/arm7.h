/* ARM7 registers and the steps of the ARM7 program. */
#ifndef BRINDLEWICK_DS_ARM7_H
#define BRINDLEWICK_DS_ARM7_H

#include <stdint.h>

#define REG8(address) (*(volatile uint8_t*)(address))
#define REG16(address) (*(volatile uint16_t*)(address))
#define REG32(address) (*(volatile uint32_t*)(address))

enum {
    DISPSTAT = 0x04000004,
    DISPSTAT_VBLANK_IRQ = 1 << 3,
    EXTKEYIN = 0x04000136, /* bit 0 X, bit 1 Y; active low */
    RTC_REGISTER = 0x04000138,
    SPICNT = 0x040001C0,
    SPIDATA = 0x040001C2,
    IME = 0x04000208,
    IE = 0x04000210,
    IF = 0x04000214,
    IRQ_VBLANK = 1 << 0,
    /* The BIOS's dispatch calls the handler stored here; IntrWait reads
       its flags from the word before. */
    BIOS_IRQ_FLAGS = 0x0380FFF8,
    BIOS_IRQ_HANDLER = 0x0380FFFC,
};

/* Seconds since 1970 from the real-time clock, or 0 when it gives nothing
   that reads as a date. */
uint32_t rtcSeconds(void);
/* Tells the power management device to switch the console off. */
void powerOff(void);

#endif
