// Firmware digests on Windows: CRC-16, and SHA-1 from the system's own
// cryptography (bcrypt). The hash object lives in the caller's context.
#include <windows.h>
// after windows.h, whose types it takes
#include <bcrypt.h>

#include <cstring>
#include <new>

#include "crc16.h"
#include "host.h"

namespace {

struct Sha1State {
    BCRYPT_HASH_HANDLE hash;
};
static_assert(sizeof(Sha1State) <= sizeof(swiSHA1context_t::opaque));

BCRYPT_ALG_HANDLE _algorithm() {
    static BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE found = nullptr;
        BCryptOpenAlgorithmProvider(&found, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
        return found;
    }();
    return algorithm;
}

Sha1State* _state(swiSHA1context_t* ctx) {
    return reinterpret_cast<Sha1State*>(ctx->opaque);
}

}  // namespace

u16 swiCRC16(u16 crc, const void* data, u32 size) {
    return crc16(crc, data, size);
}

// A DS has no SHA-1 in its firmware: the calls do nothing there.
void swiSHA1Init(swiSHA1context_t* ctx) {
    if (!isDSiMode()) return;
    Sha1State* state = new (ctx->opaque) Sha1State{};
    BCryptCreateHash(_algorithm(), &state->hash, nullptr, 0, nullptr, 0, 0);
}

void swiSHA1Update(swiSHA1context_t* ctx, const void* data, size_t len) {
    if (!isDSiMode()) return;
    const UCHAR* bytes = static_cast<const UCHAR*>(data);
    while (len) {
        const ULONG n = len > 0x40000000 ? 0x40000000 : (ULONG)len;
        BCryptHashData(_state(ctx)->hash, const_cast<UCHAR*>(bytes), n, 0);
        bytes += n;
        len -= n;
    }
}

void swiSHA1Final(void* digest, swiSHA1context_t* ctx) {
    if (!isDSiMode()) return;
    BCryptFinishHash(_state(ctx)->hash, static_cast<UCHAR*>(digest), 20, 0);
    BCryptDestroyHash(_state(ctx)->hash);
}

void swiSHA1Calc(void* digest, const void* data, size_t len) {
    if (!isDSiMode()) return;
    swiSHA1context_t ctx;
    swiSHA1Init(&ctx);
    swiSHA1Update(&ctx, data, len);
    swiSHA1Final(digest, &ctx);
}
