// The decoder of compressed entries: the block headers, and the exact loop that decodes one
// symbol at a time near every edge (and everywhere on DOS).
//
// A block starts with a 16-bit symbol count (0 stands for 65,536), the code-length code
// (19 symbols), the literal/length code (510 symbols: 0-255 literals, 256-509 matches of 3 to
// 256 bytes) and the distance code (17 symbols: 0 is distance 0, k is 2^(k-1) plus k-1 more
// bits). A match of distance d copies from d + 1 bytes behind the output position.
//
// The exact tables (symbol_table, aux_table and the shared nodes) are what the codes mean;
// the hot loop decodes through packed copies of them (symbol and code length in one entry),
// derived after each block header, and falls back to the exact lookup for longer codes.
#include "decode/decoder.h"
#include "decode/bit_input.h"
#include "decode/code_table.h"
#include "decode/data_pass.h"
#include "decode/fast_loop.h"

#include "common/format.h"
#include "common/state.h"
#include "console/progress.h"
#include "platform/platform.h"

#include <string.h>

uint8_t symbol_lengths[KOV_LITLEN_SYMBOLS];
uint16_t symbol_table[1 << SYMBOL_TABLE_BITS];
uint8_t aux_lengths[KOV_AUX_SYMBOLS];
uint16_t aux_table[1 << AUX_TABLE_BITS];
uint16_t symbol_fast[1 << SYMBOL_TABLE_BITS];
uint16_t distance_fast[1 << AUX_TABLE_BITS];
uint16_t block_remaining;
int decoder_fast_run = 1;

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

// lookup_symbol through the code-length code, without bringing compressed_size up to date
// at each symbol (read_symbol_lengths does that at its end).
static unsigned next_length_symbol(void)
{
    unsigned j, len;
    if (direct_symbol(aux_table, (unsigned)(bit_input.buf >> (64 - AUX_TABLE_BITS)), &j, &len))
        return lookup_symbol(aux_table, KOV_AUX_SYMBOLS, AUX_TABLE_BITS, aux_lengths);
    drop_bits((int)len);
    return j;
}

void read_symbol_lengths(int table_bits)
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
        unsigned c = next_length_symbol();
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
    sync_compressed_size();
    if (i < KOV_LITLEN_SYMBOLS)
        memset(symbol_lengths + i, 0, (size_t)(KOV_LITLEN_SYMBOLS - i));
    build_decode_table(KOV_LITLEN_SYMBOLS, symbol_lengths, table_bits, symbol_table,
                       1 << table_bits);
}

uint32_t code_space(const uint8_t *lengths, unsigned symbol_count)
{
    uint32_t space = 0;
    for (unsigned s = 0; s < symbol_count; s++) {
        // 2^16 >> len without its bit 16 is 2^(16 - len), and 0 for an unused symbol.
        unsigned len = lengths[s];
        if (len <= KOV_MAX_CODE_LENGTH)
            space += (1u << KOV_MAX_CODE_LENGTH >> len) & 0xFFFFu;
    }
    return space;
}

// A symbol whose code fits the table fills 2^(table_bits - len) aligned slots in a row (the
// table is always built from the current lengths unless they are all 0), so each range is
// derived once. Lengths that fill the code space twice or more pass the builder's 16-bit
// check but overlap in the table: such a (damaged) block decodes through the exact loop.
static void derive_fast_table(uint16_t *fast, const uint16_t *table, int table_bits,
                              unsigned symbol_count, const uint8_t *lengths)
{
    const unsigned size = 1u << table_bits;
    if (code_space(lengths, symbol_count) > 1u << KOV_MAX_CODE_LENGTH) {
        for (unsigned i = 0; i < size; i++)
            fast[i] = FAST_SLOW;
        return;
    }
    for (unsigned i = 0; i < size;) {
        unsigned j = table[i] & SLOT_SYMBOL_MASK;
        uint16_t e = FAST_SLOW;
        unsigned n = 1;
        if (j < symbol_count) {
            unsigned len = lengths[j] & 31u;
            e = (uint16_t)(j | len << 9);
            if (len >= 1 && len <= (unsigned)table_bits)
                n = 1u << (table_bits - len);
        }
        if (n >= 2) {
            // A range of two or more slots starts at an even one: two entries a store.
            uint32_t two = e * 0x10001u;
            for (unsigned end = i + n; i < end; i += 2)
                memcpy(fast + i, &two, 4);
        } else {
            fast[i++] = e;
        }
    }
}

// Deriving the run's tables costs about what the run saves on 8 KiB of output: the blocks
// of a smaller rest of an entry (a small file's, most often) go through the exact loop alone.
// Such a block reads the exact tables and lengths straight, as the exact lookup does: deriving
// the packed tables (about 16,000 instructions) costs more than the extra load a symbol saves
// on so few bytes.
enum { RUN_MIN_BYTES = 8192 };
static bool block_takes_run;
static bool block_direct;

// The symbol and code length of a packed entry, as direct_symbol gives them for a slot.
static inline bool packed_symbol(unsigned e, unsigned *sym, unsigned *len)
{
    *sym = e & 511;
    *len = e >> 9 & 31;
    return e & FAST_SLOW;
}

static void read_block_header(bool run_pays)
{
    block_remaining = (uint16_t)take_bits(16);
    // decoder_fast_run = 0 keeps the packed tables everywhere: the reference of the tests.
    block_direct = !run_pays && decoder_fast_run;
    read_aux_lengths(KOV_AUX_SYMBOLS, 5, 3);
    read_symbol_lengths(block_direct ? NARROW_TABLE_BITS : SYMBOL_TABLE_BITS);
    read_aux_lengths(KOV_DIST_SYMBOLS, 5, -1);
    // Only the host's run decodes through its own tables (on DOS this folds away); the exact
    // loop then reads litlen_run too, in place of symbol_fast.
    block_takes_run = run_pays && window_base() && decoder_fast_run;
    if (block_direct)
        return;
    if (!block_takes_run)
        derive_fast_table(symbol_fast, symbol_table, SYMBOL_TABLE_BITS, KOV_LITLEN_SYMBOLS,
                          symbol_lengths);
    derive_fast_table(distance_fast, aux_table, AUX_TABLE_BITS, KOV_DIST_SYMBOLS, aux_lengths);
    if (block_takes_run)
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
    unsigned remaining = block_remaining;
    // The block's kind in locals: a window store could change any global as far as the
    // compiler knows.
    bool takes_run = false, direct = false;
    // The symbols left in the block that may follow in the loop below without a return to the
    // run: all of them where the block has no run, none where it has.
    unsigned stay_mask = 0;
#define SAVE_BITS()                                                                                \
    (in->buf = buf, in->count = count, in->next = next, block_remaining = (uint16_t)remaining)
#define LOAD_BITS() (buf = in->buf, count = in->count, next = in->next, remaining = block_remaining)

    while (done < size) {
        if (remaining == 0) {
            SAVE_BITS();
            read_block_header(size - done >= RUN_MIN_BYTES);
            LOAD_BITS();
            takes_run = block_takes_run;
            direct = block_direct;
            stay_mask = takes_run ? 0 : 0xFFFF;
        }
        if (window && takes_run) {
            SAVE_BITS();
            int progress = 0;
            if (pos >= 256) {
                progress = decode_run(window, &pos, &done, size);
                // A match completed the window: it goes out as the exact loop writes it.
                if (pos >= KOV_WINDOW_SIZE)
                    flush_window(done);
            }
            if (pos < 256 || pos >= KOV_WINDOW_SIZE) {
                // The start of a window, as the continuation of the one written: the run goes
                // on there in a straight line, and what it made goes to the window's start.
                if (pos < 256) {
                    memcpy(window + KOV_WINDOW_SIZE, window, pos);
                    pos += KOV_WINDOW_SIZE;
                }
                if (done < size)
                    progress |= decode_run(window, &pos, &done, size);
                pos -= KOV_WINDOW_SIZE;
                memcpy(window, window + KOV_WINDOW_SIZE, pos);
            }
            LOAD_BITS();
            if (progress)
                continue;
        }
        if (window && direct) {
            SAVE_BITS();
            int progress = decode_direct(window, &pos, &done, size);
            LOAD_BITS();
            if (progress)
                continue;
        }
        // A block without the run stays in this loop to its end or the entry's; a run block
        // leaves it after each symbol, for the run to try again.
        do {
            remaining = (remaining - 1) & 0xFFFF;

            // 48 bits cover a whole match: length code, distance code and its extra bits.
            if (count < 48) {
                if (in->end - next >= 8) {
                    refill_from(&buf, &count, &next);
                } else {
                    SAVE_BITS();
                    refill_bits();
                    LOAD_BITS();
                }
            }

            unsigned sym;
            unsigned len = 0;
            bool exact;
            const unsigned slot = (unsigned)(buf >> (64 - SYMBOL_TABLE_BITS));
            if (direct) {
                exact = direct_symbol(symbol_table, (unsigned)(buf >> (64 - NARROW_TABLE_BITS)),
                                      &sym, &len);
            } else if (window && takes_run) {
                uint32_t r = litlen_run[slot];
                exact = r & RUN_EXACT;
                sym = exact ? 0 : run_entry_symbol(r, &len);
            } else {
                exact = packed_symbol(symbol_fast[slot], &sym, &len);
            }
            if (!exact) {
                buf <<= len;
                count -= (int)len;
            } else {
                SAVE_BITS();
                sym = lookup_symbol(symbol_table, KOV_LITLEN_SYMBOLS,
                                    direct ? NARROW_TABLE_BITS : SYMBOL_TABLE_BITS, symbol_lengths);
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
            const unsigned distance_slot = (unsigned)(buf >> (64 - AUX_TABLE_BITS));
            if (direct)
                exact = direct_symbol(aux_table, distance_slot, &j, &len);
            else
                exact = packed_symbol(distance_fast[distance_slot], &j, &len);
            if (!exact) {
                buf <<= len;
                count -= (int)len;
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
                    copy_match_over(window + pos, window + src, n);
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
        } while ((remaining & stay_mask) != 0 && done < size);
    }
    SAVE_BITS();
#undef SAVE_BITS
#undef LOAD_BITS
    if (pos != 0)
        write_window(pos);
    finish_bit_input();
}
