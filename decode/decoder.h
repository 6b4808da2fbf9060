// The decoder of compressed entries: LZ77 over the 26,624-byte window, coded in blocks with
// canonical Huffman codes.
#ifndef KOV_DECODE_DECODER_H
#define KOV_DECODE_DECODER_H

#include "common/format.h"

#include <stdint.h>

enum {
    SYMBOL_TABLE_BITS = 12, // slots of the literal/length table: 2^12
    // The slots of that table actually built for a block that only the exact tables decode (a
    // small rest of an entry, below): its codes come from so few symbols that those longer than
    // this are rare, and filling four times the slots would cost more than their lookups.
    NARROW_TABLE_BITS = 10,
    AUX_TABLE_BITS = 8, // slots of the code-length and distance tables: 2^8
};

// The codes of the current block: their lengths and exact tables (code_table.h).
extern uint8_t symbol_lengths[KOV_LITLEN_SYMBOLS];
extern uint16_t symbol_table[1 << SYMBOL_TABLE_BITS];
extern uint8_t aux_lengths[KOV_AUX_SYMBOLS];
extern uint16_t aux_table[1 << AUX_TABLE_BITS];
// Packed copies of the exact tables, derived after the header of a block with at least 8 KiB
// of its entry left (symbol_fast only for a block that the host's run does not take; see
// fast_loop.h): symbol in bits 0-8, code length in bits 9-13; FAST_SLOW asks for the exact
// lookup (a code longer than the table, or a slot that leads into the nodes).
enum { FAST_SLOW = 0x8000 };
extern uint16_t symbol_fast[1 << SYMBOL_TABLE_BITS];
extern uint16_t distance_fast[1 << AUX_TABLE_BITS];
// The code space that a set of lengths takes, in units of a 16-bit code (lengths above 16
// take none): 2^16 for a complete code; the table builder's 16-bit sum lets twice that by.
uint32_t code_space(const uint8_t *lengths, unsigned symbol_count);
// Symbols of the current block not yet decoded (0 stands for 65,536 right after the header).
extern uint16_t block_remaining;

// Reads the code lengths of an auxiliary code (code-length or distance) and builds aux_table.
void read_aux_lengths(int symbol_count, int count_bits, int special_position);
// Reads the literal/length code lengths through the code-length code and builds symbol_table
// with slots of table_bits (SYMBOL_TABLE_BITS or NARROW_TABLE_BITS).
void read_symbol_lengths(int table_bits);

// 1 (the default): the host's run (fast_loop.h) decodes wherever it can; 0 leaves every
// symbol to the exact loop, which the tests compare it with.
extern int decoder_fast_run;

// Decodes the current entry's compressed data into the window and writes it out.
void decode_entry(void);

#endif
