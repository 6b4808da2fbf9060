// The bit input of compressed entries and the builder of the Huffman decode tables.
//
// The stream is read MSB first. Bytes come from the archive stream a block at a time (never
// more than the entry's compressed_size); past the end of the data the input reads zero bits.
// A byte-wise input would hold exactly 16 bits plus part of a byte ahead of what was consumed;
// this one holds up to 63 bits and a block, so compressed_size and the stream position are
// brought to the byte-wise values wherever someone can see them (sync_compressed_size,
// finish_bit_input).
#include "decode/decode.h"
#include "decode/decode_internal.h"

#include "common/state.h"
#include "console/dialogue.h"
#include "platform/platform.h"
#include "startup/fatal.h"

#include <string.h>

BitInput bit_input;
uint16_t zero_branch[NODE_COUNT];
uint16_t one_branch[NODE_COUNT];

void bad_file_data(void)
{
    if (header.is_garbled) {
        pause_seconds(5);
        fatal_error("Bad file data or bad password");
    }
    fatal_error("Bad file data");
}

// Moves the unread tail of the block to its front and reads more of the entry's data behind
// it. A file that ends early gives bytes 0xFF; once all the data is in, zero bytes follow.
static void read_next_block(void)
{
    BitInput *in = &bit_input;
    unsigned keep = (unsigned)(in->end - in->next);
    memmove(in->block, in->next, keep);
    unsigned room = IN_BLOCK_SIZE - keep;
    unsigned n = 0;
    if (in->file_left > 0) {
        n = (uint32_t)in->file_left < room ? (unsigned)in->file_left : room;
        size_t got = fs_read(archive.file, in->block + keep, n);
        if (got > n)
            got = n;
        memset(in->block + keep + got, 0xFF, n - got);
        if (header.is_garbled)
            unscramble_block(in->block + keep, n);
        in->file_left -= (int32_t)n;
        in->read_count += (int32_t)got;
    }
    if (in->file_left == 0) {
        memset(in->block + keep + n, 0, room - n);
        n = room;
    }
    in->next = in->block;
    in->end = in->block + keep + n;
}

void refill_bits(void)
{
    BitInput *in = &bit_input;
    if (in->end - in->next < 8)
        read_next_block();
    const uint8_t *p = in->next;
    uint64_t v = (uint64_t)p[0] << 56 | (uint64_t)p[1] << 48 | (uint64_t)p[2] << 40 |
                 (uint64_t)p[3] << 32 | (uint64_t)p[4] << 24 | (uint64_t)p[5] << 16 |
                 (uint64_t)p[6] << 8 | (uint64_t)p[7];
    in->buf |= v >> in->count;
    unsigned bytes = (unsigned)(63 - in->count) >> 3;
    in->next += bytes;
    in->loaded += bytes;
    in->count += (int)bytes * 8;
}

unsigned peek_bits(void)
{
    return (unsigned)(bit_input.buf >> 48);
}

void start_bit_input(void)
{
    BitInput *in = &bit_input;
    in->buf = 0;
    in->count = 0;
    in->loaded = 0;
    in->total = header.compressed_size > 0 ? header.compressed_size : 0;
    in->file_left = in->total;
    in->read_count = 0;
    in->next = in->end = in->block;
    refill_bits();
    sync_compressed_size();
}

void fill_bits(int n)
{
    BitInput *in = &bit_input;
    in->buf <<= n;
    in->count -= n;
    if (in->count < 32)
        refill_bits();
    sync_compressed_size();
}

unsigned take_bits(int n)
{
    unsigned x = n ? (unsigned)(bit_input.buf >> (64 - n)) : 0;
    fill_bits(n);
    return x;
}

void sync_compressed_size(void)
{
    BitInput *in = &bit_input;
    uint64_t consumed = in->loaded * 8 - (uint64_t)in->count;
    uint64_t fetched = (consumed + 16 + 7) / 8;
    if (fetched > (uint64_t)in->total)
        fetched = (uint64_t)in->total;
    header.compressed_size = in->total - (int32_t)fetched;
}

void finish_bit_input(void)
{
    BitInput *in = &bit_input;
    sync_compressed_size();
    int32_t fetched = in->total - header.compressed_size;
    if (in->read_count > fetched)
        fs_seek(archive.file, -(long)(in->read_count - fetched), 1);
    in->read_count = fetched < in->read_count ? fetched : in->read_count;
}

unsigned lookup_symbol(const uint16_t *table, unsigned symbol_count, int table_bits,
                       const uint8_t *lengths)
{
    unsigned look = peek_bits();
    unsigned j = table[look >> (16 - table_bits)];
    if (j >= symbol_count) {
        // Past the table's own bits the walk keeps taking zero branches; a walk longer than
        // there are nodes goes round in circles (only stale nodes of damaged data do that).
        unsigned mask = 1u << (15 - table_bits);
        unsigned steps = 0;
        do {
            if (j >= NODE_COUNT || ++steps > NODE_COUNT)
                bad_file_data();
            j = (look & mask) ? one_branch[j] : zero_branch[j];
            mask >>= 1;
        } while (j >= symbol_count);
    }
    fill_bits(lengths[j]);
    return j;
}

void build_decode_table(int symbol_count, const uint8_t *lengths, int table_bits, uint16_t *table,
                        int table_limit)
{
    uint16_t count[17];
    uint16_t start[18];
    uint16_t weight[17];
    memset(count, 0, sizeof count);
    for (int s = 0; s < symbol_count; s++) {
        if (lengths[s] > 16)
            bad_file_data();
        count[lengths[s]]++;
    }
    // Code values are 16-bit and wrap: a set fills the code space when start[17] comes to 0.
    start[1] = 0;
    for (int len = 1; len <= 16; len++)
        start[len + 1] = (uint16_t)(start[len] + count[len] * (1u << (16 - len)));
    if (start[17] != 0)
        bad_file_data();

    int shift = 16 - table_bits;
    for (int len = 1; len <= table_bits; len++) {
        start[len] = (uint16_t)(start[len] >> shift);
        weight[len] = (uint16_t)(1u << (table_bits - len));
    }
    for (int len = table_bits + 1; len <= 16; len++)
        weight[len] = (uint16_t)(1u << (16 - len));

    // Slots from here on are the roots of the longer codes; 0 marks one without a node yet.
    unsigned i = (unsigned)start[table_bits + 1] >> shift;
    if (i != 0) {
        unsigned size = 1u << table_bits;
        for (; i < size; i++)
            table[i] = 0;
    }

    unsigned next_node = (unsigned)symbol_count;
    unsigned mask = 1u << (15 - table_bits);
    for (int s = 0; s < symbol_count; s++) {
        int len = lengths[s];
        if (len == 0)
            continue;
        uint16_t k = start[len];
        uint16_t next = (uint16_t)(k + weight[len]);
        if (len <= table_bits) {
            if (next > table_limit)
                bad_file_data();
            for (unsigned j = k; j < next; j++)
                table[j] = (uint16_t)s;
        } else {
            uint16_t *slot = &table[k >> shift];
            for (int r = len - table_bits; r > 0; r--) {
                if (*slot == 0) {
                    if (next_node >= NODE_COUNT)
                        bad_file_data();
                    zero_branch[next_node] = 0;
                    one_branch[next_node] = 0;
                    *slot = (uint16_t)next_node++;
                }
                if (*slot >= NODE_COUNT)
                    bad_file_data();
                slot = (k & mask) ? &one_branch[*slot] : &zero_branch[*slot];
                k = (uint16_t)(k << 1);
            }
            *slot = (uint16_t)s;
        }
        start[len] = next;
    }
}
