// The bit input of compressed entries: the entry's data, read from the archive stream a block
// at a time, as a most-significant-first bit stream (zero bits past the data).
#ifndef KOV_DECODE_BIT_INPUT_H
#define KOV_DECODE_BIT_INPUT_H

#include <stdint.h>
#include <string.h>

// Compressed bytes are read from the archive stream a block at a time: 64 KiB on the host and
// Windows (a system call for every 8 KiB cost 2 % of decoding), 8 KiB on DOS, whose window
// lies outside its data segment and whose data segment has no room for more.
enum {
#ifdef KOV_FAR_WINDOW
    IN_BLOCK_SIZE = 8192,
#else
    IN_BLOCK_SIZE = 65536,
#endif
    IN_BLOCK_ZEROS = 64, // zero bytes put behind the entry's data at a time
    IN_BLOCK_SLACK = 8,  // a 64-bit load at the last byte stays inside the buffer
};

// `buf` holds the next bits of the stream, most significant bit first; its top `count` bits
// are valid (at least 32 between operations, so the 16-bit look-ahead is always there). Bits
// below them are either zero or already the true next bits of the stream. The decoder's loops
// keep buf, count and next in locals and hand them back before calling anything here.
struct BitInput {
    uint64_t buf;
    int count;
    const uint8_t *next; // first byte of `block` not yet moved into `buf`
    const uint8_t *end;  // end of the bytes in `block`
    uint64_t
        block_start;    // bytes moved into `buf` before those of `block` (zeros past the data too)
    int32_t total;      // compressed_size at the start of the entry
    int32_t file_left;  // bytes of the entry's data not yet read from the stream
    int32_t read_count; // bytes the stream actually delivered
    uint8_t block[IN_BLOCK_SIZE + IN_BLOCK_ZEROS + IN_BLOCK_SLACK];
};
extern BitInput bit_input;

// The one refill: tops buf up to at least 56 valid bits from the 8 bytes at next (which must
// be readable) and moves next past the whole bytes taken.
inline void refill_from(uint64_t *buf, int *count, const uint8_t **next)
{
    const uint8_t *p = *next;
    uint64_t v = (uint64_t)p[0] << 56 | (uint64_t)p[1] << 48 | (uint64_t)p[2] << 40 |
                 (uint64_t)p[3] << 32 | (uint64_t)p[4] << 24 | (uint64_t)p[5] << 16 |
                 (uint64_t)p[6] << 8 | (uint64_t)p[7];
    *buf |= v >> *count;
    unsigned bytes = (unsigned)(63 - *count) >> 3;
    *next = p + bytes;
    *count += (int)bytes * 8;
}

// Starts the input on the current entry's compressed_size bytes at the stream position.
void start_bit_input(void);
// Loads at least 56 valid bits into bit_input.buf, reading the next block when needed.
void refill_bits(void);
// The next 16 bits of the stream (the look-ahead word).
unsigned peek_bits(void);
// Consumes n bits (0..16), leaving compressed_size behind (a loop that syncs it at its end).
void drop_bits(int n);
// Consumes n bits (0..16).
void fill_bits(int n);
// The next n bits (0..16) as a number, consumed.
unsigned take_bits(int n);
// Sets compressed_size to the count of bytes a byte-wise input would not have fetched yet:
// it always holds 16 bits ahead of what was consumed, a whole byte at a time.
void sync_compressed_size(void);
// Ends the bit input: syncs compressed_size and gives back to the stream the bytes that were
// read ahead but never needed, so that it stands where a byte-wise input would have left it.
void finish_bit_input(void);
// The verdict on inconsistent data (after a pause for a garbled entry); ends the run.
[[noreturn]] void bad_file_data(void);

#endif
