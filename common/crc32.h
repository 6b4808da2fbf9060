// The standard reflected CRC-32 (polynomial 0xEDB88320), shared by the stub and the packer.
#ifndef KOV_COMMON_CRC32_H
#define KOV_COMMON_CRC32_H

#include <stddef.h>
#include <stdint.h>

extern uint32_t crc_table[256];
// The stub's one CRC register; every user presets it to 0xFFFFFFFF.
extern uint32_t crc_register;

// Fills crc_table; the stub does it once at start-up.
void crc_build_table(void);
// One byte step applied to a given value; crc_register is left alone.
uint32_t crc32_step(uint32_t value, uint8_t byte);
// Runs a register value over n bytes and returns the new value (no pre- or post-inversion).
uint32_t crc32_update(uint32_t value, const void *data, size_t n);
// Adds n bytes to crc_register.
void crc_add(const void *data, size_t n);
// The CRC-32 of n bytes (preset and final inversion), building the table when it is not built.
uint32_t crc32_of(const void *data, size_t n);
// crc32_update for bulk data: the same values, computed many bytes a step where the host can.
uint32_t crc32_update_fast(uint32_t value, const void *data, size_t n);
// For tests: crc32_update_fast folds at most `width` (0 none, 1, 2, 3: 16, 32, 64 bytes a
// multiply) where the processor could go wider. The default is 3.
void crc32_fast_limit(int width);

#endif
