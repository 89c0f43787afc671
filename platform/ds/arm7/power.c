/* Power off through the power management device on the SPI bus. */
#include "arm7.h"

enum {
    SPI_BUSY = 1 << 7,
    SPI_DEVICE_POWER = 0 << 8,
    SPI_1MHZ = 2,
    SPI_HOLD = 1 << 11, /* keeps the device selected for the next byte */
    SPI_ENABLE = 1 << 15,
    POWER_CONTROL_WRITE = 0x00, /* register 0, bit 7 clear: a write */
    POWER_SHUT_DOWN = 1 << 6,
};

static void spiWait(void) {
    while (REG16(SPICNT) & SPI_BUSY) {
    }
}

static void spiSend(uint16_t control, uint8_t byte) {
    spiWait();
    REG16(SPICNT) = control;
    REG16(SPIDATA) = byte;
    spiWait();
}

void powerOff(void) {
    REG32(IME) = 0;
    spiSend(SPI_ENABLE | SPI_DEVICE_POWER | SPI_1MHZ | SPI_HOLD, POWER_CONTROL_WRITE);
    spiSend(SPI_ENABLE | SPI_DEVICE_POWER | SPI_1MHZ, POWER_SHUT_DOWN);
    for (;;) {
    }
}
