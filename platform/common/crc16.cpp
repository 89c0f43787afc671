// CRC-16, a table of the 256 values of a byte: listings and checks of large
// folders compute several CRCs an image.
#include "crc16.h"

namespace {

constexpr u16 CRC16_POLYNOMIAL = 0xA001;  // 0x8005 reflected

struct ByteTable {
    u16 value[256];
    constexpr ByteTable() : value() {
        for (int byte = 0; byte < 256; byte++) {
            u16 crc = (u16)byte;
            for (int bit = 0; bit < 8; bit++)
                crc = (crc & 1) ? (u16)((crc >> 1) ^ CRC16_POLYNOMIAL) : (u16)(crc >> 1);
            value[byte] = crc;
        }
    }
};

constexpr ByteTable BYTES;

}  // namespace

u16 crc16(u16 crc, const void* data, u32 size) {
    const u8* bytes = static_cast<const u8*>(data);
    if (!bytes) return crc;
    for (u32 i = 0; i < size; i++) crc = (u16)((crc >> 8) ^ BYTES.value[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
