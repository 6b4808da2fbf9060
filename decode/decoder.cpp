// The decoder of compressed entries: LZ77 over the 26,624-byte window, coded in blocks with
// canonical Huffman codes.
//
// A block starts with a 16-bit symbol count (0 stands for 65,536), the code-length code
// (19 symbols), the literal/length code (510 symbols: 0-255 literals, 256-509 matches of 3 to
// 256 bytes) and the distance code (17 symbols: 0 is distance 0, k is 2^(k-1) plus k-1 more
// bits). A match of distance d copies from d + 1 bytes behind the output position.
//
// The exact tables (symbol_table, aux_table and the shared nodes) are what the codes mean;
// the hot loop decodes through packed copies of them (symbol and code length in one entry),
// derived after each block header, and falls back to the exact lookup for longer codes.
#include "decode/decode.h"
#include "decode/decode_internal.h"

#include "common/format.h"
#include "common/state.h"
#include "console/progress.h"
#include "platform/platform.h"

#include <string.h>

uint8_t symbol_lengths[510];
uint16_t symbol_table[1 << SYMBOL_TABLE_BITS];
uint8_t aux_lengths[19];
uint16_t aux_table[1 << AUX_TABLE_BITS];

// Packed entries: symbol in bits 0-8, code length in bits 9-13; FAST_SLOW asks for the
// exact lookup (a code longer than the table, or a slot that leads into the nodes).
enum { FAST_SLOW = 0x8000 };
static uint16_t symbol_fast[1 << SYMBOL_TABLE_BITS];
static uint16_t distance_fast[1 << AUX_TABLE_BITS];

static uint16_t block_remaining;

void read_aux_lengths(int symbol_count, int count_bits, int special_position)
{
    int n = (int)take_bits(count_bits);
    if (n == 0) {
        // One symbol, read with no bits at all.
        unsigned c = take_bits(count_bits);
        memset(aux_lengths, 0, (size_t)symbol_count);
        for (unsigned i = 0; i < (1u << AUX_TABLE_BITS); i++)
            aux_table[i] = (uint16_t)c;
        return;
    }
    if (n > symbol_count)
        bad_file_data();
    int i = 0;
    while (i < n) {
        // 0-6 in three bits; 7 + m as 111, m ones and a zero.
        unsigned look = peek_bits();
        unsigned c = look >> 13;
        if (c == 7) {
            for (unsigned mask = 1u << 12; mask && (look & mask); mask >>= 1)
                c++;
        }
        fill_bits(c < 7 ? 3 : (int)c - 3);
        aux_lengths[i++] = (uint8_t)c;
        if (i == special_position) {
            int k = (int)take_bits(2);
            if (i + k > symbol_count)
                bad_file_data();
            while (k--)
                aux_lengths[i++] = 0;
        }
    }
    for (; i < symbol_count; i++)
        aux_lengths[i] = 0;
    build_decode_table(symbol_count, aux_lengths, AUX_TABLE_BITS, aux_table, 1 << AUX_TABLE_BITS);
}

void read_symbol_lengths(void)
{
    int n = (int)take_bits(9);
    if (n == 0) {
        unsigned c = take_bits(9);
        memset(symbol_lengths, 0, sizeof symbol_lengths);
        for (unsigned i = 0; i < (1u << SYMBOL_TABLE_BITS); i++)
            symbol_table[i] = (uint16_t)c;
        return;
    }
    if (n > KOV_LITLEN_SYMBOLS)
        bad_file_data();
    int i = 0;
    while (i < n) {
        unsigned c = lookup_symbol(aux_table, KOV_AUX_SYMBOLS, AUX_TABLE_BITS, aux_lengths);
        int zeros;
        if (c == 0)
            zeros = 1;
        else if (c == 1)
            zeros = 3 + (int)take_bits(4);
        else if (c == 2)
            zeros = 20 + (int)take_bits(9);
        else {
            symbol_lengths[i++] = (uint8_t)(c - 2);
            continue;
        }
        if (i + zeros > KOV_LITLEN_SYMBOLS)
            bad_file_data();
        memset(symbol_lengths + i, 0, (size_t)zeros);
        i += zeros;
    }
    if (i < KOV_LITLEN_SYMBOLS)
        memset(symbol_lengths + i, 0, (size_t)(KOV_LITLEN_SYMBOLS - i));
    build_decode_table(KOV_LITLEN_SYMBOLS, symbol_lengths, SYMBOL_TABLE_BITS, symbol_table,
                       1 << SYMBOL_TABLE_BITS);
}

static void derive_fast_table(uint16_t *fast, const uint16_t *table, int table_bits,
                              unsigned symbol_count, const uint8_t *lengths)
{
    for (unsigned i = 0; i < (1u << table_bits); i++) {
        unsigned j = table[i];
        fast[i] = j < symbol_count ? (uint16_t)(j | (lengths[j] & 31u) << 9) : (uint16_t)FAST_SLOW;
    }
}

// The host's run of symbols away from every edge (decode_run below) decodes through wider
// entries. Literal/length: bits 0-7 the bits to consume. Literals have LIT_FLAG, in bits 24-25
// their count: one, or two where the table's bits hold the whole codes of two; the first byte
// is in bits 8-15, the second in bits 16-23 (a lone literal has its byte there too). A match
// has its length (3-256) in bits 8-16. Distance: bits 0-7 the code length, bits 8-12 the count
// of extra bits, bits 16-31 the distance without them.
enum { LIT_FLAG = 0x80000000u, RUN_EXACT = 0x40000000u, DIST_EXACT = 0x8000u };
static uint32_t litlen_run[1 << SYMBOL_TABLE_BITS];
static uint32_t distance_run[1 << AUX_TABLE_BITS];

static void derive_run_tables(void)
{
    const unsigned slots = 1u << SYMBOL_TABLE_BITS;
    for (unsigned i = 0; i < slots; i++) {
        unsigned e = symbol_fast[i];
        unsigned sym = e & 511, len = e >> 9;
        if (e & FAST_SLOW) {
            litlen_run[i] = RUN_EXACT;
        } else if (sym < 256) {
            // The slot's bits after the first code; a second code no longer than them is
            // decided by them alone.
            unsigned e2 = symbol_fast[(i << len) & (slots - 1)];
            unsigned len2 = e2 >> 9;
            if (!(e2 & FAST_SLOW) && (e2 & 511) < 256 && len + len2 <= SYMBOL_TABLE_BITS)
                litlen_run[i] = LIT_FLAG | 2u << 24 | (e2 & 255) << 16 | sym << 8 | (len + len2);
            else
                litlen_run[i] = LIT_FLAG | 1u << 24 | sym << 16 | sym << 8 | len;
        } else {
            litlen_run[i] = (sym - 253) << 8 | len;
        }
    }
    for (unsigned i = 0; i < (1u << AUX_TABLE_BITS); i++) {
        unsigned e = distance_fast[i];
        unsigned j = e & 511, len = e >> 9;
        if (e & FAST_SLOW)
            distance_run[i] = DIST_EXACT;
        else
            distance_run[i] = (j ? 1u << (j - 1) : 0u) << 16 | (j ? j - 1 : 0u) << 8 | len;
    }
}

static void read_block_header(void)
{
    block_remaining = (uint16_t)take_bits(16);
    read_aux_lengths(KOV_AUX_SYMBOLS, 5, 3);
    read_symbol_lengths();
    read_aux_lengths(KOV_DIST_SYMBOLS, 5, -1);
    derive_fast_table(symbol_fast, symbol_table, SYMBOL_TABLE_BITS, KOV_LITLEN_SYMBOLS,
                      symbol_lengths);
    derive_fast_table(distance_fast, aux_table, AUX_TABLE_BITS, KOV_DIST_SYMBOLS, aux_lengths);
    // Only the host's run decodes through them (on DOS this folds away).
    if (window_base())
        derive_run_tables();
}

static void start_decoder(void)
{
    block_remaining = 0;
    start_bit_input();
}

// Writes the first n bytes of the window out: straight from it where the platform gives its
// address, else through a piece at a time.
static void write_window(unsigned n)
{
    const uint8_t *direct = window_base();
    if (direct) {
        write_output(direct, n);
        return;
    }
    uint8_t piece[1024];
    for (unsigned at = 0; at < n; at += sizeof piece) {
        unsigned m = n - at < sizeof piece ? n - at : (unsigned)sizeof piece;
        window_read(at, piece, m);
        write_output(piece, m);
    }
}

// Reports the bytes done and writes the full window.
static void flush_window(uint32_t done)
{
    sync_compressed_size();
    progress_step((int32_t)done);
    write_window(KOV_WINDOW_SIZE);
}

// Copies n bytes from src to dst inside the window, byte after byte in effect: a source that
// runs into the bytes being written repeats them. Steps of w bytes give the same bytes as long
// as source and destination lie at least w bytes apart; the last step is placed to end
// exactly at n, as nothing beyond the match may be touched (those bytes are still the oldest
// of the window).
// Steps of w bytes (n is at least w).
static inline void copy_steps(uint8_t *dst, const uint8_t *src, unsigned n, unsigned w)
{
    uint8_t step[16];
    unsigned i = 0;
    for (; i + w <= n; i += w) {
        memcpy(step, src + i, w);
        memcpy(dst + i, step, w);
    }
    if (i < n) {
        memcpy(step, src + n - w, w);
        memcpy(dst + n - w, step, w);
    }
}

static inline void copy_match(uint8_t *dst, const uint8_t *src, unsigned n)
{
    unsigned apart = src > dst ? (unsigned)(src - dst) : (unsigned)(dst - src);
    if (apart >= 16 && n >= 16)
        copy_steps(dst, src, n, 16);
    else if (apart >= 8 && n >= 8)
        copy_steps(dst, src, n, 8);
    else if (apart >= 4 && n >= 4)
        copy_steps(dst, src, n, 4);
    else if (apart == 1 && src < dst)
        memset(dst, *src, n);
    else
        while (n--)
            *dst++ = *src++;
}

// copy_match for the run below, where dst + n stays inside the window and src + n at most at
// its end: it steps whole words past the match's end, into the slack behind the window at
// worst, and puts the bytes it overran back afterwards.
static inline void copy_match_over(uint8_t *dst, const uint8_t *src, unsigned n)
{
    uint8_t keep[16], step[16];
    memcpy(keep, dst + n, 16);
    // A source ahead of dst is read before any write reaches it, whatever the step.
    size_t apart = src > dst ? 16 : (size_t)(dst - src);
    // Most matches are short: the first 16 bytes go in straight-line steps, the same for
    // every distance of 8 and more.
    if (apart >= 8) {
        memcpy(step, src, 8);
        memcpy(dst, step, 8);
        memcpy(step, src + 8, 8);
        memcpy(dst + 8, step, 8);
        if (n > 16 && apart >= 16) {
            for (unsigned i = 16; i < n; i += 16) {
                memcpy(step, src + i, 16);
                memcpy(dst + i, step, 16);
            }
        } else {
            for (unsigned i = 16; i < n; i += 8) {
                memcpy(step, src + i, 8);
                memcpy(dst + i, step, 8);
            }
        }
    } else if (apart >= 4) {
        for (unsigned i = 0; i < 16; i += 4) {
            memcpy(step, src + i, 4);
            memcpy(dst + i, step, 4);
        }
        for (unsigned i = 16; i < n; i += 4) {
            memcpy(step, src + i, 4);
            memcpy(dst + i, step, 4);
        }
    } else if (apart == 1) {
        memset(dst, *src, n);
    } else {
        for (unsigned i = 0; i < n; i++)
            dst[i] = src[i];
    }
    memcpy(dst + n, keep, 16);
}

// Decodes symbols for as long as none of them can reach the end of the window, of the block
// or of the entry, so that the loop needs none of the checks for those: each symbol starts
// below `limit` - 1, where even a longest match stays inside the window and the entry still
// wants two bytes. Updates *pos and *done (the block header read, *pos below
// KOV_WINDOW_SIZE - 256 and *done below size on entry); returns 0 when it left even the first
// symbol to the caller.
static int decode_run(uint32_t *pos_io, uint32_t *done_io, uint32_t size)
{
    BitInput *in = &bit_input;
    uint64_t buf = in->buf;
    int count = in->count;
    const uint8_t *next = in->next;
    const uint8_t *end = in->end;
    // loaded less the bytes before next: fixed while next moves through the block.
    uint64_t loaded_base = in->loaded - (uint64_t)(in->next - in->block);
    // Called with the block's header read: a count of 0 there stands for 65,536.
    unsigned remaining = block_remaining ? block_remaining : 65536u;
    uint8_t *const window = window_base();
    const uint32_t first = *pos_io;
    uint32_t pos = first;
    uint32_t limit = KOV_WINDOW_SIZE - 256;
    if (size - *done_io < limit - pos)
        limit = pos + (size - *done_io);
#define SAVE_RUN()                                                                                 \
    (in->buf = buf, in->count = count, in->next = next,                                            \
     in->loaded = loaded_base + (uint64_t)(next - in->block))
#define LOAD_RUN()                                                                                 \
    (buf = in->buf, count = in->count, next = in->next, end = in->end,                             \
     loaded_base = in->loaded - (uint64_t)(in->next - in->block))
// The literals of entry e. The second byte goes first, to pos + count - 1: a lone literal
// writes its byte twice to pos and touches nothing behind it.
#define TAKE_LITERALS(e)                                                                           \
    do {                                                                                           \
        unsigned n = ((e) >> 24) & 3;                                                              \
        buf <<= (e)&0xFF;                                                                          \
        count -= (int)((e)&0xFF);                                                                  \
        window[pos + n - 1] = (uint8_t)((e) >> 16);                                                \
        window[pos] = (uint8_t)((e) >> 8);                                                         \
        pos += n;                                                                                  \
        remaining -= n;                                                                            \
    } while (0)

    // Every symbol starts with room for two literals, so that an entry of two needs no checks;
    // the last symbol before an edge is left to the caller.
    while (pos + 1 < limit && remaining >= 2) {
        // At least 56 bits: two table lookups and a whole match (12 + 12 + 8 + 15 bits) need
        // no refill.
        if (end - next >= 8) {
            uint64_t v;
            memcpy(&v, next, 8);
            v = __builtin_bswap64(v);
            buf |= v >> count;
            unsigned bytes = (unsigned)(63 - count) >> 3;
            next += bytes;
            count += (int)bytes * 8;
        } else {
            SAVE_RUN();
            refill_bits();
            LOAD_RUN();
        }

        uint32_t e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
        if (e & LIT_FLAG) {
            TAKE_LITERALS(e);
            if (!(pos + 1 < limit && remaining >= 2))
                break;
            e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
            if (e & LIT_FLAG) {
                TAKE_LITERALS(e);
                continue;
            }
        }
        unsigned length;
        if (!(e & RUN_EXACT)) {
            buf <<= e & 0xFF;
            count -= (int)(e & 0xFF);
            length = (e >> 8) & 0x1FF;
        } else {
            SAVE_RUN();
            unsigned sym =
                lookup_symbol(symbol_table, KOV_LITLEN_SYMBOLS, SYMBOL_TABLE_BITS, symbol_lengths);
            LOAD_RUN();
            if (sym < 256) {
                window[pos++] = (uint8_t)sym;
                remaining--;
                continue;
            }
            length = sym - 253;
        }
        remaining--;

        // The exact lookup leaves at least 32 bits: enough for 15 extra bits.
        uint32_t distance;
        e = distance_run[buf >> (64 - AUX_TABLE_BITS)];
        if (!(e & DIST_EXACT)) {
            buf <<= e & 0xFF;
            count -= (int)(e & 0xFF);
        } else {
            SAVE_RUN();
            unsigned j = lookup_symbol(aux_table, KOV_DIST_SYMBOLS, AUX_TABLE_BITS, aux_lengths);
            LOAD_RUN();
            e = j ? (1u << (j - 1)) << 16 | (j - 1) << 8 : 0;
        }
        unsigned extra = (e >> 8) & 31;
        distance = (e >> 16) + (uint32_t)(buf >> 1 >> (63 - extra));
        buf <<= extra;
        count -= (int)extra;
        if (distance >= KOV_WINDOW_SIZE) {
            SAVE_RUN();
            block_remaining = (uint16_t)remaining;
            bad_file_data();
        }
        if (distance < pos) {
            copy_match_over(window + pos, window + pos - distance - 1, length);
        } else {
            // The source starts in the older part of the window and may run over its end.
            uint32_t src = pos + KOV_WINDOW_SIZE - distance - 1;
            unsigned n = KOV_WINDOW_SIZE - src;
            if (n >= length) {
                copy_match_over(window + pos, window + src, length);
            } else {
                copy_match_over(window + pos, window + src, n);
                copy_match_over(window + pos + n, window, length - n);
            }
        }
        pos += length;
    }
    SAVE_RUN();
#undef SAVE_RUN
#undef LOAD_RUN
#undef TAKE_LITERALS
    int progress = remaining != (block_remaining ? block_remaining : 65536u);
    block_remaining = (uint16_t)remaining;
    *done_io += pos - first;
    *pos_io = pos;
    return progress;
}

void decode_entry(void)
{
    start_decoder();
    uint32_t pos = 0;
    uint32_t done = 0;
    const uint32_t size = header.original_size > 0 ? (uint32_t)header.original_size : 0;
    progress_step(0);
    // Null where only the platform's services reach the window (then the run and the
    // direct stores below fold away).
    uint8_t *const window = window_base();

    BitInput *in = &bit_input;
    // The bit input lives in locals here; window stores would otherwise force it back to
    // memory on every byte.
    uint64_t buf = in->buf;
    int count = in->count;
    const uint8_t *next = in->next;
    uint64_t loaded = in->loaded;
    unsigned remaining = block_remaining;
#define SAVE_BITS()                                                                                \
    (in->buf = buf, in->count = count, in->next = next, in->loaded = loaded,                       \
     block_remaining = (uint16_t)remaining)
#define LOAD_BITS()                                                                                \
    (buf = in->buf, count = in->count, next = in->next, loaded = in->loaded,                       \
     remaining = block_remaining)

    while (done < size) {
        if (remaining == 0) {
            SAVE_BITS();
            read_block_header();
            LOAD_BITS();
        }
        if (window && pos < KOV_WINDOW_SIZE - 256) {
            SAVE_BITS();
            int progress = decode_run(&pos, &done, size);
            LOAD_BITS();
            if (progress)
                continue;
        }
        remaining = (remaining - 1) & 0xFFFF;

        // 48 bits cover a whole match: length code, distance code and its extra bits.
        if (count < 48) {
            if (in->end - next >= 8) {
                uint64_t v = (uint64_t)next[0] << 56 | (uint64_t)next[1] << 48 |
                             (uint64_t)next[2] << 40 | (uint64_t)next[3] << 32 |
                             (uint64_t)next[4] << 24 | (uint64_t)next[5] << 16 |
                             (uint64_t)next[6] << 8 | (uint64_t)next[7];
                buf |= v >> count;
                unsigned bytes = (unsigned)(63 - count) >> 3;
                next += bytes;
                loaded += bytes;
                count += (int)bytes * 8;
            } else {
                SAVE_BITS();
                refill_bits();
                LOAD_BITS();
            }
        }

        unsigned sym;
        unsigned e = symbol_fast[buf >> (64 - SYMBOL_TABLE_BITS)];
        if (!(e & FAST_SLOW)) {
            unsigned len = e >> 9;
            buf <<= len;
            count -= (int)len;
            sym = e & 511;
        } else {
            SAVE_BITS();
            sym =
                lookup_symbol(symbol_table, KOV_LITLEN_SYMBOLS, SYMBOL_TABLE_BITS, symbol_lengths);
            LOAD_BITS();
        }

        if (sym < 256) {
            if (window)
                window[pos] = (uint8_t)sym;
            else
                window_put(pos, (uint8_t)sym);
            pos++;
            done++;
            if (pos == KOV_WINDOW_SIZE) {
                pos = 0;
                SAVE_BITS();
                flush_window(done);
            }
            continue;
        }

        unsigned length = sym - 253; // 256..509: 3..256 bytes
        done += length;
        unsigned j;
        e = distance_fast[buf >> (64 - AUX_TABLE_BITS)];
        if (!(e & FAST_SLOW)) {
            unsigned len = e >> 9;
            buf <<= len;
            count -= (int)len;
            j = e & 511;
        } else {
            SAVE_BITS();
            j = lookup_symbol(aux_table, KOV_DIST_SYMBOLS, AUX_TABLE_BITS, aux_lengths);
            LOAD_BITS();
        }
        uint32_t distance = 0;
        if (j > 0) {
            unsigned extra = j - 1;
            distance = 1u << extra;
            if (extra) {
                distance += (uint32_t)(buf >> (64 - extra));
                buf <<= extra;
                count -= (int)extra;
            }
        }
        // The window holds the last 26,624 bytes; nothing lies further back.
        if (distance >= KOV_WINDOW_SIZE) {
            SAVE_BITS();
            bad_file_data();
        }
        uint32_t src =
            pos >= distance + 1 ? pos - distance - 1 : pos + KOV_WINDOW_SIZE - distance - 1;
        while (length) {
            unsigned n = length;
            if (n > KOV_WINDOW_SIZE - pos)
                n = KOV_WINDOW_SIZE - pos;
            if (n > KOV_WINDOW_SIZE - src)
                n = KOV_WINDOW_SIZE - src;
            if (window)
                copy_match(window + pos, window + src, n);
            else
                window_copy(pos, src, n);
            length -= n;
            pos += n;
            src += n;
            if (src == KOV_WINDOW_SIZE)
                src = 0;
            if (pos == KOV_WINDOW_SIZE) {
                pos = 0;
                SAVE_BITS();
                flush_window(done);
            }
        }
    }
    SAVE_BITS();
#undef SAVE_BITS
#undef LOAD_BITS
    if (pos != 0)
        write_window(pos);
    finish_bit_input();
}
