// The host's fast path of the decoder: the run of symbols away from every edge, through
// wider tables derived from each block's codes, with match copies that step whole words.
#ifndef KOV_DECODE_FAST_LOOP_H
#define KOV_DECODE_FAST_LOOP_H

#include <stdint.h>

// Derives the run's tables from the current block's codes.
void derive_run_tables(void);

// Decodes symbols into the window (at window, which the platform gives) for as long as none
// of them can reach the end of the window, of the block or of the entry. Called with the
// block header read, *pos from 256 to below KOV_WINDOW_SIZE - 256 (the first 256 bytes of the
// window are final) and *done below size; updates *pos,
// *done, the bit input and block_remaining. Returns 0 when it left even the first symbol to
// the caller.
int decode_run(uint8_t *window, uint32_t *pos, uint32_t *done, uint32_t size);

// Copies n bytes from src to dst inside the window with the effect of a byte-after-byte
// copy: a source that runs into the bytes being written repeats them. Touches nothing
// beyond dst + n.
void copy_match(uint8_t *dst, const uint8_t *src, unsigned n);

#endif
