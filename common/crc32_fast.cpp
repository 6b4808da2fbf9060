// The same CRC-32 as crc32.cpp for bulk data (the stub's output blocks, the packer's input).
// On the host, x86-64 processors with a carry-less multiply fold the data 64 bytes a step;
// other hosts take eight bytes a step through eight tables. The MS-DOS build (which keeps its
// window in a segment of its own) keeps the one small table.
#include "common/crc32.h"

#ifdef KOV_FAR_WINDOW

uint32_t crc32_update_fast(uint32_t value, const void *data, size_t n)
{
    return crc32_update(value, data, n);
}

#else

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOV_CRC_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

static uint32_t slice_table[8][256];
static bool slice_table_ready;

static void build_slice_table(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t x = i;
        for (int k = 0; k < 8; k++)
            x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
        slice_table[0][i] = x;
    }
    for (int t = 1; t < 8; t++)
        for (int i = 0; i < 256; i++)
            slice_table[t][i] =
                (slice_table[t - 1][i] >> 8) ^ slice_table[0][slice_table[t - 1][i] & 0xFF];
    slice_table_ready = true;
}

static uint32_t crc_slice8(uint32_t c, const uint8_t *p, size_t n)
{
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo = c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                           (uint32_t)p[3] << 24);
        uint32_t hi =
            (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
        c = slice_table[7][lo & 0xFF] ^ slice_table[6][(lo >> 8) & 0xFF] ^
            slice_table[5][(lo >> 16) & 0xFF] ^ slice_table[4][lo >> 24] ^
            slice_table[3][hi & 0xFF] ^ slice_table[2][(hi >> 8) & 0xFF] ^
            slice_table[1][(hi >> 16) & 0xFF] ^ slice_table[0][hi >> 24];
    }
    while (n--)
        c = slice_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef KOV_CRC_CLMUL

// Folding moves a 128-bit block D bits further along the message, modulo the generator:
// its first 64 bits (the low half, in this bit-reflected order) are multiplied by
// x^(D+63) mod P, its last 64 bits by x^(D-1) mod P (the reflected product carries one extra
// factor x). The constants are worked out from the generator when first needed.
static __m128i fold_by_4; // D = 512: four blocks in parallel
static __m128i fold_by_1; // D = 128
static int clmul_state;   // 0 not yet checked, 1 usable, -1 not available

// x^e modulo the CRC-32 generator, as a polynomial of degree below 32 (bit d is x^d).
static uint32_t x_power_mod(unsigned e)
{
    uint32_t r = 1;
    while (e--)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    return r;
}

// The 64-bit reflected form: x^d goes to bit 63 - d.
static uint64_t reflect64(uint32_t poly)
{
    uint64_t v = 0;
    for (int d = 0; d < 32; d++)
        if (poly >> d & 1)
            v |= (uint64_t)1 << (63 - d);
    return v;
}

static __m128i fold_constants(unsigned distance)
{
    return _mm_set_epi64x((long long)reflect64(x_power_mod(distance - 1)),
                          (long long)reflect64(x_power_mod(distance + 63)));
}

__attribute__((target("pclmul,sse2"))) static inline __m128i fold(__m128i a, __m128i k, __m128i b)
{
    __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), b);
}

static __m128i load16(const uint8_t *p)
{
    return _mm_loadu_si128((const __m128i *)(const void *)p);
}

// n is at least 64. Returns the register after the whole multiple of 16 bytes; *used tells how
// many bytes that was.
__attribute__((target("pclmul,sse2"))) static uint32_t crc_clmul(uint32_t c, const uint8_t *p,
                                                                 size_t n, size_t *used)
{
    __m128i a0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128((int)c));
    __m128i a1 = load16(p + 16);
    __m128i a2 = load16(p + 32);
    __m128i a3 = load16(p + 48);
    size_t i = 64;
    for (; i + 64 <= n; i += 64) {
        a0 = fold(a0, fold_by_4, load16(p + i));
        a1 = fold(a1, fold_by_4, load16(p + i + 16));
        a2 = fold(a2, fold_by_4, load16(p + i + 32));
        a3 = fold(a3, fold_by_4, load16(p + i + 48));
    }
    __m128i r = fold(a0, fold_by_1, a1);
    r = fold(r, fold_by_1, a2);
    r = fold(r, fold_by_1, a3);
    for (; i + 16 <= n; i += 16)
        r = fold(r, fold_by_1, load16(p + i));
    *used = i;
    // What is left is congruent to the message: its CRC from a zero register is the answer.
    uint8_t last[16];
    _mm_storeu_si128((__m128i *)(void *)last, r);
    return crc_slice8(0, last, sizeof last);
}

static bool clmul_usable(void)
{
    if (clmul_state == 0) {
        // cpuid itself rather than the compiler's run-time check, which would bring its
        // whole processor table into the static stub.
        unsigned a, b, c, d;
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2)) {
            fold_by_4 = fold_constants(512);
            fold_by_1 = fold_constants(128);
            clmul_state = 1;
        } else {
            clmul_state = -1;
        }
    }
    return clmul_state > 0;
}

#endif

uint32_t crc32_update_fast(uint32_t value, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    if (!slice_table_ready)
        build_slice_table();
    uint32_t c = value;
#ifdef KOV_CRC_CLMUL
    if (n >= 64 && clmul_usable()) {
        size_t used;
        c = crc_clmul(c, p, n, &used);
        p += used;
        n -= used;
    }
#endif
    return crc_slice8(c, p, n);
}

#endif
