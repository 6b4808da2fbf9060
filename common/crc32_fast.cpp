// The same CRC-32 as crc32.cpp for bulk data (the stub's output blocks, the packer's input).
// On the host, x86-64 processors with a carry-less multiply fold the data 64 to 256 bytes a step;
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

// Once a run: built for size.
__attribute__((cold, noinline)) static void build_slice_table(void)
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
//
// Four accumulators of one, two or four blocks each (16, 32 or 64 bytes: the widest carry-less
// multiply the processor and the system have) take the data 64, 128 or 256 bytes a step.
static __m128i fold_by_lanes[3]; // D = 512, 1024, 2048: past the other accumulators' bytes
static __m128i fold_by_1;        // D = 128
// The widest form to use: 0 none, 1 16 bytes, 2 32, 3 64; -1 not yet found out.
static int clmul_width = -1;
static int clmul_width_limit = 3;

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

// Folds the accumulators' 16-byte blocks (in message order, `count` of them) into one, then
// the whole 16-byte blocks of p[i..n); *used tells where that ended. The result is the
// register from there on.
__attribute__((target("pclmul,sse2"))) static uint32_t
fold_down(const uint8_t *blocks, int count, const uint8_t *p, size_t i, size_t n, size_t *used)
{
    __m128i r = load16(blocks);
    for (int k = 1; k < count; k++)
        r = fold(r, fold_by_1, load16(blocks + 16 * k));
    for (; i + 16 <= n; i += 16)
        r = fold(r, fold_by_1, load16(p + i));
    *used = i;
    // What is left is congruent to the message: its CRC from a zero register is the answer.
    uint8_t last[16];
    _mm_storeu_si128((__m128i *)(void *)last, r);
    return crc_slice8(0, last, sizeof last);
}

// n is at least 64.
__attribute__((target("pclmul,sse2"))) static uint32_t crc_clmul16(uint32_t c, const uint8_t *p,
                                                                   size_t n, size_t *used)
{
    __m128i a[4];
    for (int k = 0; k < 4; k++)
        a[k] = load16(p + 16 * k);
    a[0] = _mm_xor_si128(a[0], _mm_cvtsi32_si128((int)c));
    size_t i = 64;
    for (; i + 64 <= n; i += 64)
        for (int k = 0; k < 4; k++)
            a[k] = fold(a[k], fold_by_lanes[0], load16(p + i + 16 * k));
    uint8_t blocks[64];
    for (int k = 0; k < 4; k++)
        _mm_storeu_si128((__m128i *)(void *)(blocks + 16 * k), a[k]);
    return fold_down(blocks, 4, p, i, n, used);
}

#define KOV_WIDE32 __attribute__((target("avx2,vpclmulqdq,pclmul")))

KOV_WIDE32 static inline __m256i fold32(__m256i a, __m256i k, __m256i b)
{
    __m256i lo = _mm256_clmulepi64_epi128(a, k, 0x00);
    __m256i hi = _mm256_clmulepi64_epi128(a, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), b);
}

// n is at least 128.
KOV_WIDE32 static uint32_t crc_clmul32(uint32_t c, const uint8_t *p, size_t n, size_t *used)
{
    const __m256i *q = (const __m256i *)(const void *)p;
    __m256i a[4];
    for (int k = 0; k < 4; k++)
        a[k] = _mm256_loadu_si256(q + k);
    a[0] = _mm256_xor_si256(a[0], _mm256_castsi128_si256(_mm_cvtsi32_si128((int)c)));
    __m256i by = _mm256_broadcastsi128_si256(fold_by_lanes[1]);
    size_t i = 128;
    for (; i + 128 <= n; i += 128)
        for (int k = 0; k < 4; k++)
            a[k] = fold32(a[k], by, _mm256_loadu_si256(q + i / 32 + k));
    uint8_t blocks[128];
    for (int k = 0; k < 4; k++)
        _mm256_storeu_si256((__m256i *)(void *)(blocks + 32 * k), a[k]);
    // The wide registers' upper halves are cleared before plain SSE code runs again: left
    // dirty, they slow every SSE instruction behind them (kovpack -m1 by half).
    _mm256_zeroupper();
    return fold_down(blocks, 8, p, i, n, used);
}

#define KOV_WIDE64 __attribute__((target("avx512f,vpclmulqdq,pclmul")))

KOV_WIDE64 static inline __m512i fold64(__m512i a, __m512i k, __m512i b)
{
    __m512i lo = _mm512_clmulepi64_epi128(a, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(a, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, b, 0x96); // lo ^ hi ^ b
}

// n is at least 256.
KOV_WIDE64 static uint32_t crc_clmul64(uint32_t c, const uint8_t *p, size_t n, size_t *used)
{
    __m512i a[4];
    for (int k = 0; k < 4; k++)
        a[k] = _mm512_loadu_si512(p + 64 * k);
    a[0] = _mm512_xor_si512(a[0], _mm512_castsi128_si512(_mm_cvtsi32_si128((int)c)));
    uint8_t constants[64]; // the constants in every block (GCC 12's broadcast warns)
    for (int k = 0; k < 4; k++)
        _mm_storeu_si128((__m128i *)(void *)(constants + 16 * k), fold_by_lanes[2]);
    __m512i by = _mm512_loadu_si512(constants);
    size_t i = 256;
    for (; i + 256 <= n; i += 256)
        for (int k = 0; k < 4; k++)
            a[k] = fold64(a[k], by, _mm512_loadu_si512(p + i + 64 * k));
    uint8_t blocks[256];
    for (int k = 0; k < 4; k++)
        _mm512_storeu_si512(blocks + 64 * k, a[k]);
    _mm256_zeroupper(); // as above
    return fold_down(blocks, 16, p, i, n, used);
}

// The register state that the system saves and restores (XCR0).
__attribute__((target("xsave"))) static uint64_t saved_state(void)
{
    return _xgetbv(0);
}

// cpuid itself rather than the compiler's run-time check, which would bring its whole
// processor table into the static stub.
__attribute__((cold, noinline)) static int find_clmul_width(void)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_PCLMUL) || !(d & bit_SSE2))
        return 0;
    for (int k = 0; k < 3; k++)
        fold_by_lanes[k] = fold_constants(512u << k);
    fold_by_1 = fold_constants(128);
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX))
        return 1;
    uint64_t state = saved_state();
    unsigned b7, c7;
    if ((state & 0x6) != 0x6 || !__get_cpuid_count(7, 0, &a, &b7, &c7, &d) || !(b7 & bit_AVX2) ||
        !(c7 & bit_VPCLMULQDQ))
        return 1;
    if ((state & 0xE6) != 0xE6 || !(b7 & bit_AVX512F))
        return 2;
    return 3;
}

void crc32_fast_limit(int width)
{
    clmul_width_limit = width;
}

#else

void crc32_fast_limit(int) {}

#endif

uint32_t crc32_update_fast(uint32_t value, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    if (!slice_table_ready)
        build_slice_table();
    uint32_t c = value;
#ifdef KOV_CRC_CLMUL
    if (n >= 64) {
        if (clmul_width < 0)
            clmul_width = find_clmul_width();
        int width = clmul_width < clmul_width_limit ? clmul_width : clmul_width_limit;
        size_t used = 0;
        if (width >= 3 && n >= 256)
            c = crc_clmul64(c, p, n, &used);
        else if (width >= 2 && n >= 128)
            c = crc_clmul32(c, p, n, &used);
        else if (width >= 1)
            c = crc_clmul16(c, p, n, &used);
        p += used;
        n -= used;
    }
#endif
    return crc_slice8(c, p, n);
}

#endif
