// Firmware digests: CRC-16 and SHA-1 (the system's own, host_crypto.h).
#include "crc16.h"
#include "host.h"
#include "host_crypto.h"

static_assert(sizeof(HostSha1) <= sizeof(swiSHA1context_t::opaque));
static_assert(alignof(HostSha1) <= alignof(swiSHA1context_t));

u16 swiCRC16(u16 crc, const void* data, u32 size) {
    return crc16(crc, data, size);
}

static HostSha1* _shaState(swiSHA1context_t* ctx) {
    return reinterpret_cast<HostSha1*>(ctx->opaque);
}

// A DS has no SHA-1 in its firmware: the calls do nothing there.
void swiSHA1Init(swiSHA1context_t* ctx) {
    if (isDSiMode()) hostSha1Start(_shaState(ctx));
}

void swiSHA1Update(swiSHA1context_t* ctx, const void* data, size_t len) {
    if (isDSiMode()) hostSha1Add(_shaState(ctx), data, len);
}

void swiSHA1Final(void* digest, swiSHA1context_t* ctx) {
    if (isDSiMode()) hostSha1Finish(_shaState(ctx), static_cast<u8*>(digest));
}

void swiSHA1Calc(void* digest, const void* data, size_t len) {
    if (isDSiMode()) hostSha1(static_cast<u8*>(digest), data, len);
}
