// CRC-32 of output blocks, eight bytes a step. The same CRC as common/crc32 (which stays the
// reference and serves everything else); its eight tables are built on first use.
#include "decode/decode_internal.h"

#include "common/crc32.h"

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

void crc_add_fast(const uint8_t *p, unsigned n)
{
    if (!slice_table_ready)
        build_slice_table();
    uint32_t c = crc_register;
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
    crc_register = c;
}
