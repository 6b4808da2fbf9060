// The host's fast path of the decoder: the run of symbols away from every edge, through
// wider tables derived from each block's codes, with match copies that step whole words.
#ifndef KOV_DECODE_FAST_LOOP_H
#define KOV_DECODE_FAST_LOOP_H

#include "decode/decoder.h"

#include <stdint.h>

// The run's literal/length table: bits 0-7 the bits to consume. Literals have LIT_FLAG, in bits
// 24-25 their count: one, or two where the table's bits hold the whole codes of two; the first
// byte is in bits 8-15, the second in bits 16-23 (a lone literal has its byte there too), the
// length of the first code in bits 26-29. A match has its length (3-256) in bits 8-16.
// RUN_EXACT asks for the exact lookup (a code longer than the table).
enum { LIT_FLAG = 0x80000000u, RUN_EXACT = 0x40000000u };
extern uint32_t litlen_run[1 << SYMBOL_TABLE_BITS];

// The first symbol of entry e (not RUN_EXACT); *bits is the length of its code.
inline unsigned run_entry_symbol(uint32_t e, unsigned *bits)
{
    if (e & LIT_FLAG) {
        *bits = e >> 26 & 15;
        return e >> 8 & 0xFF;
    }
    *bits = e & 0xFF;
    return (e >> 8 & 0x1FF) + 253;
}

// Derives the run's tables from the current block's codes: litlen_run from the exact table and
// the code lengths (the exact loop then reads it too, in place of symbol_fast), the distance
// entries from distance_fast.
void derive_run_tables(void);

// Decodes symbols into the window (at window, which the platform gives) for as long as none
// of them can reach the end of the block or of the entry. Called with the block header read and
// *done below size, and *pos either from 256 to below KOV_WINDOW_SIZE (the first 256 bytes of
// the window are final; the run stops at the symbol that reaches the window's end) or from
// KOV_WINDOW_SIZE on: the start of the next window, in the slack behind the last one, which the
// caller has written out and then moves those bytes to the window's start. Updates *pos,
// *done, the bit input and block_remaining. Returns 0 when it left even the first symbol to
// the caller.
int decode_run(uint8_t *window, uint32_t *pos, uint32_t *done, uint32_t size);

// Decodes symbols of a block that the run does not take, through the exact tables read
// straight (a small rest of an entry: the run's tables would cost more than they save), for as
// long as none of them can reach the end of the block or of the entry, or the window's end:
// each symbol starts with the entry wanting a byte more, the block holding a symbol more, and
// a longest match before the window's end. Called with the block header read, *done below size
// and *pos below KOV_WINDOW_SIZE. Updates *pos, *done, the bit input and block_remaining (which
// may come to 0 at the block's end). Returns 0 when it decoded nothing.
int decode_direct(uint8_t *window, uint32_t *pos, uint32_t *done, uint32_t size);

// Copies n bytes from src to dst inside the window with the effect of a byte-after-byte
// copy: a source that runs into the bytes being written repeats them. dst + n and src + n
// stay inside the window and its slack: it steps whole words past the match's end and puts
// the 32 bytes there back afterwards.
void copy_match_over(uint8_t *dst, const uint8_t *src, unsigned n);

#endif
