// Firmware digests: CRC-16 and SHA-1.
// SHA1_* keeps its whole state in a plain record, so it lives inside the
// caller's context with nothing on the heap to leak.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "crc16.h"
#include "host.h"

static_assert(sizeof(SHA_CTX) <= sizeof(swiSHA1context_t::opaque));
static_assert(alignof(SHA_CTX) <= alignof(swiSHA1context_t));

u16 swiCRC16(u16 crc, const void* data, u32 size) {
    return crc16(crc, data, size);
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
