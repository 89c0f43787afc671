// CRC-16, a table of the 16 values of a nibble.
#include "crc16.h"

namespace {

constexpr u16 CRC16_POLYNOMIAL = 0xA001;  // 0x8005 reflected

struct NibbleTable {
    u16 value[16];
    constexpr NibbleTable() : value() {
        for (u16 nibble = 0; nibble < 16; nibble++) {
            u16 crc = nibble;
            for (int bit = 0; bit < 4; bit++) crc = (crc & 1) ? (crc >> 1) ^ CRC16_POLYNOMIAL : crc >> 1;
            value[nibble] = crc;
        }
    }
};

constexpr NibbleTable NIBBLES;

}  // namespace

u16 crc16(u16 crc, const void* data, u32 size) {
    const u8* bytes = static_cast<const u8*>(data);
    if (!bytes) return crc;
    for (u32 i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ NIBBLES.value[crc & 0xF];
        crc = (crc >> 4) ^ NIBBLES.value[crc & 0xF];
    }
    return crc;
}
