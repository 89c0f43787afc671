// CRC-16, a table of the 16 values of a nibble.
#include "crc16.h"

static const u16 CRC16_POLYNOMIAL = 0xA001;  // 0x8005 reflected

static u16 nibbleTable[16];
static bool tableReady;

static void _buildTable() {
    // Each entry is its nibble after four single-bit steps: 1 becomes 0xA001, 0xF001, 0xD801 and
    // then 0xCC01, so nibbleTable[1] is 0xCC01.
    for (u16 nibble = 0; nibble < 16; nibble++) {
        u16 crc = nibble;
        for (int bit = 0; bit < 4; bit++) crc = (crc & 1) ? (crc >> 1) ^ CRC16_POLYNOMIAL : crc >> 1;
        nibbleTable[nibble] = crc;
    }
    tableReady = true;
}

u16 dsCrc16(u16 crc, const void* data, u32 size) {
    const u8* bytes = (const u8*)data;
    if (!bytes) return crc;
    if (!tableReady) _buildTable();
    for (u32 i = 0; i < size; i++) {
        // The low nibble goes first, because the reflected form consumes bits from the lowest up.
        crc ^= bytes[i];
        crc = (crc >> 4) ^ nibbleTable[crc & 0xF];
        crc = (crc >> 4) ^ nibbleTable[crc & 0xF];
    }
    return crc;
}
