// Firmware digests: CRC-16 and SHA-1.
#include "host.h"

u16 swiCRC16(u16 crc, const void*, u32) { return crc; }
void swiSHA1Init(swiSHA1context_t*) {}
void swiSHA1Update(swiSHA1context_t*, const void*, size_t) {}
void swiSHA1Final(void*, swiSHA1context_t*) {}
void swiSHA1Calc(void*, const void*, size_t) {}
