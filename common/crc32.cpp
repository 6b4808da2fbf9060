/*
 * Computes the CRC-32 a byte at a time through a 256-entry table, which crc_build_table must fill
 * before any function but crc32_of is used.
 */
#include "common/crc32.h"

uint32_t crc_table[256];
uint32_t crc_register;

void crc_build_table(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t x = i;
        for (int k = 0; k < 8; k++)
            x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
        crc_table[i] = x;
    }
}

uint32_t crc32_step(uint32_t value, uint8_t byte)
{
    return crc_table[(value ^ byte) & 0xFF] ^ (value >> 8);
}

uint32_t crc32_update(uint32_t value, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    while (n--)
        value = crc_table[(value ^ *p++) & 0xFF] ^ (value >> 8);
    return value;
}

void crc_add(const void *data, size_t n)
{
    crc_register = crc32_update(crc_register, data, n);
}

uint32_t crc32_of(const void *data, size_t n)
{
    // Entry 0 is zero even in a built table; entry 1 is not, so it tells.
    if (crc_table[1] == 0)
        crc_build_table();
    return ~crc32_update(0xFFFFFFFFu, data, n);
}
