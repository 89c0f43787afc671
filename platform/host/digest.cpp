// Firmware digests: CRC-16 and SHA-1.
// SHA1_* keeps its whole state in a plain record, so it lives inside the
// caller's context with nothing on the heap to leak.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "host.h"

static_assert(sizeof(SHA_CTX) <= sizeof(swiSHA1context_t::opaque));
static_assert(alignof(SHA_CTX) <= alignof(swiSHA1context_t));

enum : u16 { CRC16_POLYNOMIAL = 0xA001 };  // 0x8005 reflected

// One step of the table for each byte: listings and checks of large folders
// compute several CRCs an image.
struct Crc16Table {
    u16 value[256];
    constexpr Crc16Table() : value() {
        for (int byte = 0; byte < 256; byte++) {
            u16 crc = (u16)byte;
            for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ CRC16_POLYNOMIAL : crc >> 1;
            value[byte] = crc;
        }
    }
};
static constexpr Crc16Table CRC16_TABLE;

u16 swiCRC16(u16 crc, const void* data, u32 size) {
    const u8* bytes = static_cast<const u8*>(data);
    if (!bytes) return crc;
    for (u32 i = 0; i < size; i++) crc = (u16)((crc >> 8) ^ CRC16_TABLE.value[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

static SHA_CTX* _shaState(swiSHA1context_t* ctx) {
    return reinterpret_cast<SHA_CTX*>(ctx->opaque);
}

// A DS has no SHA-1 in its firmware: the calls do nothing there.
void swiSHA1Init(swiSHA1context_t* ctx) {
    if (isDSiMode()) SHA1_Init(_shaState(ctx));
}

void swiSHA1Update(swiSHA1context_t* ctx, const void* data, size_t len) {
    if (isDSiMode()) SHA1_Update(_shaState(ctx), data, len);
}

void swiSHA1Final(void* digest, swiSHA1context_t* ctx) {
    if (isDSiMode()) SHA1_Final(static_cast<unsigned char*>(digest), _shaState(ctx));
}

void swiSHA1Calc(void* digest, const void* data, size_t len) {
    if (isDSiMode())
        SHA1(static_cast<const unsigned char*>(data), len, static_cast<unsigned char*>(digest));
}
