// A memory copy that stores only halfwords and words.
#include "tonccpy.h"

#include <stdint.h>

static const uint WORD_SIZE = 4;
static const uint HALFWORD_LOW_BYTE = 0x00FF;
static const uint HALFWORD_HIGH_BYTE = 0xFF00;

// size / 4 words; the first (words mod 4) singly, then groups of four.
static void _copyWords(volatile u32* dst, const volatile u32* src, uint words) {
    for (uint single = words & 3; single > 0; single--) *dst++ = *src++;
    for (uint groups = words / 4; groups > 0; groups--) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = src[3];
        dst += 4;
        src += 4;
    }
}

// `dst` is even. Source bytes are read one at a time, so `src` needs no
// alignment; a last odd byte is merged into the low half of its halfword.
static void _copyHalfwords(volatile u16* dst, const volatile u8* src, uint size) {
    for (uint pairs = size / 2; pairs > 0; pairs--) {
        *dst++ = (u16)(src[0] | (src[1] << 8));
        src += 2;
    }
    if (size & 1) *dst = (u16)((*dst & HALFWORD_HIGH_BYTE) | src[0]);
}

void tonccpy(void* dst, const void* src, uint size) {
    if (size == 0 || dst == nullptr || src == nullptr) return;
    uintptr_t to = (uintptr_t)dst;
    uintptr_t from = (uintptr_t)src;
    if (((to | from) & (WORD_SIZE - 1)) == 0 && size >= WORD_SIZE) {
        _copyWords((volatile u32*)to, (const volatile u32*)from, size / WORD_SIZE);
        uint copied = size & ~(WORD_SIZE - 1);
        to += copied;
        from += copied;
        size -= copied;
        if (size == 0) return;
    } else if (to & 1) {
        // The byte is the high half of the halfword at dst - 1.
        volatile u16* first = (volatile u16*)(to - 1);
        *first = (u16)((*first & HALFWORD_LOW_BYTE) | (*(const volatile u8*)from << 8));
        to += 1;
        from += 1;
        size -= 1;
        if (size == 0) return;
    }
    _copyHalfwords((volatile u16*)to, (const volatile u8*)from, size);
}
