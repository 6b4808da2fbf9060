// The bit input of compressed entries.
//
// The stream is read MSB first. Bytes come from the archive stream a block at a time (never
// more than the entry's compressed_size); past the end of the data the input reads zero bits.
// A byte-wise input would hold exactly 16 bits plus part of a byte ahead of what was consumed;
// this one holds up to 63 bits and a block, so compressed_size and the stream position are
// brought to the byte-wise values wherever someone can see them (sync_compressed_size,
// finish_bit_input).
#include "decode/bit_input.h"
#include "decode/data_pass.h"

#include "common/state.h"
#include "console/dialogue.h"
#include "platform/platform.h"
#include "startup/fatal.h"

#include <string.h>

BitInput bit_input;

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
    in->block_start += (uint64_t)(in->next - in->block);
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
        // A few words of zeros at a time: a whole stream ends inside them, and filling the
        // rest of the block would cost more than a small entry's data.
        memset(in->block + keep + n, 0, IN_BLOCK_ZEROS);
        n += IN_BLOCK_ZEROS;
    }
    in->next = in->block;
    in->end = in->block + keep + n;
}

void refill_bits(void)
{
    BitInput *in = &bit_input;
    if (in->end - in->next < 8)
        read_next_block();
    refill_from(&in->buf, &in->count, &in->next);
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
    in->block_start = 0;
    in->total = header.compressed_size > 0 ? header.compressed_size : 0;
    in->file_left = in->total;
    in->read_count = 0;
    in->next = in->end = in->block;
    refill_bits();
    sync_compressed_size();
}

void drop_bits(int n)
{
    BitInput *in = &bit_input;
    in->buf <<= n;
    in->count -= n;
    if (in->count < 32)
        refill_bits();
}

void fill_bits(int n)
{
    drop_bits(n);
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
    uint64_t loaded = in->block_start + (uint64_t)(in->next - in->block);
    uint64_t consumed = loaded * 8 - (uint64_t)in->count;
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
