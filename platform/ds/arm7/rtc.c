/* The real-time clock: a three-wire serial device behind one ARM7 register.
   A command byte goes out most significant bit first; the seven bytes of the
   date and time (BCD year, month, day, weekday, hour, minute, second) come
   back least significant bit first. */
#include "arm7.h"

enum {
    RTC_DATA = 1 << 0,
    RTC_CLOCK = 1 << 1,
    RTC_SELECT = 1 << 2,
    RTC_DATA_OUT = 1 << 4, /* direction bits: 1 drives the line */
    RTC_CLOCK_OUT = 1 << 5,
    RTC_SELECT_OUT = 1 << 6,
    RTC_READ_DATE_TIME = 0x65, /* fixed code 0110, command 2, read */
    RTC_DATE_TIME_BYTES = 7,
    RTC_HOUR_MASK = 0x3F, /* bit 6 flags the afternoon */
    SECONDS_PER_DAY = 86400,
    DELAY_LOOPS = 16,
};

static void delay(void) {
    for (volatile int i = 0; i < DELAY_LOOPS; i++) {
    }
}

static void line(uint8_t value) {
    REG8(RTC_REGISTER) = value;
    delay();
}

static void sendByte(uint8_t byte) {
    const uint8_t driven = RTC_DATA_OUT | RTC_CLOCK_OUT | RTC_SELECT_OUT | RTC_SELECT;
    for (int bit = 7; bit >= 0; bit--) {
        uint8_t data = (byte >> bit) & 1 ? RTC_DATA : 0;
        line(driven | data);
        line(driven | data | RTC_CLOCK);
    }
}

static uint8_t receiveByte(void) {
    const uint8_t listening = RTC_CLOCK_OUT | RTC_SELECT_OUT | RTC_SELECT;
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; bit++) {
        line(listening);
        line(listening | RTC_CLOCK);
        if (REG8(RTC_REGISTER) & RTC_DATA) byte |= 1 << bit;
    }
    return byte;
}

static void readDateTime(uint8_t* bytes) {
    const uint8_t idle = RTC_DATA_OUT | RTC_CLOCK_OUT | RTC_SELECT_OUT | RTC_CLOCK;
    line(idle);
    line(idle | RTC_SELECT);
    sendByte(RTC_READ_DATE_TIME);
    for (int i = 0; i < RTC_DATE_TIME_BYTES; i++) bytes[i] = receiveByte();
    line(idle);
}

/* -1 unless both digits are decimal and the value lies in [low, high]. */
static int bcd(uint8_t value, int low, int high) {
    if ((value & 0x0F) > 9 || (value >> 4) > 9) return -1;
    int number = (value >> 4) * 10 + (value & 0x0F);
    return number >= low && number <= high ? number : -1;
}

/* Days from 1970-01-01 to a date of the Gregorian calendar. */
static int32_t daysSince1970(int year, int month, int day) {
    year -= month <= 2;
    int era = year / 400;
    int yearOfEra = year - era * 400;
    int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

uint32_t rtcSeconds(void) {
    uint8_t b[RTC_DATE_TIME_BYTES];
    readDateTime(b);
    int year = bcd(b[0], 0, 99), month = bcd(b[1], 1, 12), day = bcd(b[2], 1, 31);
    int hour = bcd(b[4] & RTC_HOUR_MASK, 0, 23), minute = bcd(b[5], 0, 59);
    int second = bcd(b[6], 0, 59);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;
    int32_t days = daysSince1970(2000 + year, month, day);
    return (uint32_t)days * SECONDS_PER_DAY + (uint32_t)(hour * 3600 + minute * 60 + second);
}
