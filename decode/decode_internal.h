// What the pieces of the data decoding share among themselves: the bit input's state (the
// decoder's hot loop keeps a copy of it in registers), the node arrays of the table builder,
// the code tables of the decoder and a few helpers.
#ifndef KOV_DECODE_DECODE_INTERNAL_H
#define KOV_DECODE_DECODE_INTERNAL_H

#include <stdint.h>

enum {
    NODE_COUNT = 2 * 510 - 1, // tree nodes shared by every table
    IN_BLOCK_SIZE = 8192,     // compressed bytes read from the archive stream at a time
    IN_BLOCK_SLACK = 8,       // a 64-bit load at the last byte stays inside the buffer
    SYMBOL_TABLE_BITS = 12,
    AUX_TABLE_BITS = 8,
};

// The bit input. `buf` holds the next bits of the stream, most significant bit first; its top
// `count` bits are valid (at least 32 between operations, so the 16-bit look-ahead is always
// there). Bits below them are either zero or already the true next bits of the stream.
struct BitInput {
    uint64_t buf;
    int count;
    const uint8_t *next; // first byte of `block` not yet moved into `buf`
    const uint8_t *end;  // end of the bytes in `block`
    uint64_t loaded;     // bytes moved into `buf` since the start (zero bytes past the data too)
    int32_t total;       // compressed_size at the start of the entry
    int32_t file_left;   // bytes of the entry's data not yet read from the stream
    int32_t read_count;  // bytes the stream actually delivered
    uint8_t block[IN_BLOCK_SIZE + IN_BLOCK_SLACK];
};
extern BitInput bit_input;

extern uint16_t zero_branch[NODE_COUNT];
extern uint16_t one_branch[NODE_COUNT];

// Loads at least 56 valid bits into bit_input.buf, reading the next block when needed.
void refill_bits(void);
// The next 16 bits of the stream (the look-ahead word).
unsigned peek_bits(void);
// Sets compressed_size to the count of bytes a byte-wise input would not have fetched yet:
// it always holds 16 bits ahead of what was consumed, a whole byte at a time.
void sync_compressed_size(void);
// Ends the bit input: syncs compressed_size and gives back to the stream the bytes that were
// read ahead but never needed, so that it stands where a byte-wise input would have left it.
void finish_bit_input(void);
// Looks a symbol up in a table built by build_decode_table and consumes its code.
unsigned lookup_symbol(const uint16_t *table, unsigned symbol_count, int table_bits,
                       const uint8_t *lengths);
// The table builder's verdict on inconsistent data; ends the run.
[[noreturn]] void bad_file_data(void);

// The decoder's codes, built for each block.
extern uint8_t symbol_lengths[510];
extern uint16_t symbol_table[1 << SYMBOL_TABLE_BITS];
extern uint8_t aux_lengths[19];
extern uint16_t aux_table[1 << AUX_TABLE_BITS];
void read_aux_lengths(int symbol_count, int count_bits, int special_position);
void read_symbol_lengths(void);

// Garble step helpers of the data pass.
void reset_garble_cursor(void);
void unscramble_block(uint8_t *bytes, unsigned n);


#endif
