// The host's fast path of the decoder: the run of symbols away from every edge of the window,
// block and entry, which needs none of the checks for those edges.
#include "decode/fast_loop.h"
#include "decode/bit_input.h"
#include "decode/code_table.h"
#include "decode/decoder.h"

#include "common/format.h"
#include "platform/platform.h"

#include <string.h>

// Distance entries: bits 0-4 the bits of code and extra bits together, bits 8-31 (signed) the
// distance less those bits read as one number, so that the distance is that number plus the
// entry's upper bits.
enum { DIST_EXACT = 0x20u };
uint32_t litlen_run[1 << SYMBOL_TABLE_BITS];
static uint32_t distance_run[1 << AUX_TABLE_BITS];
// The run at the start of a window goes on in a straight line behind the one before it, until
// its output reaches RUN_PAST bytes past its end: the run then goes on in the window itself,
// from byte 256 on. A longest match from there and a match copy's overrun past that stay in
// the slack.
enum { RUN_PAST = 256 };
static_assert(WINDOW_SLACK >= RUN_PAST + KOV_MAX_MATCH + 48, "the run's bytes past the window fit");

// The second halves of literal pairs behind a first code of tail_len bits, by the slot's
// remaining bits (0 where no whole literal code fits there).
static uint32_t pair_tail[1 << (SYMBOL_TABLE_BITS - 1)];

// Slot i of the exact literal/length table as a packed entry (decoder.h): its symbol and the
// length of its code, or FAST_SLOW where the slot leads into the nodes.
static inline unsigned exact_slot(unsigned i)
{
    unsigned j = symbol_table[i] & SLOT_SYMBOL_MASK;
    return j < KOV_LITLEN_SYMBOLS ? j | (symbol_lengths[j] & 31u) << 9 : (unsigned)FAST_SLOW;
}

// Fills pair_tail for first codes of len bits (1 to 11): the second code of slot r of such a
// range is the one at slot r << len.
static void derive_pair_tails(unsigned len)
{
    const unsigned n = 1u << (SYMBOL_TABLE_BITS - len);
    for (unsigned r = 0; r < n; r++) {
        unsigned e2 = exact_slot(r << len);
        unsigned len2 = e2 >> 9;
        if (!(e2 & FAST_SLOW) && (e2 & 511) < 256 && len + len2 <= SYMBOL_TABLE_BITS)
            pair_tail[r] = LIT_FLAG | 2u << 24 | len << 26 | (e2 & 255) << 16 | (len + len2);
        else
            pair_tail[r] = 0;
    }
}

void derive_run_tables(void)
{
    const unsigned slots = 1u << SYMBOL_TABLE_BITS;
    // Lengths that fill the code space twice or more pass the builder's 16-bit check but
    // overlap in the exact table: such a (damaged) block is looked up exactly throughout.
    bool overfilled = code_space(symbol_lengths, KOV_LITLEN_SYMBOLS) > 1u << KOV_MAX_CODE_LENGTH;
    unsigned tail_len = 0;
    // Each code that fits the table fills its range of slots in a row (the exact table is built
    // from the current lengths unless they are all 0); ranges of one length come one after the
    // other, so pair_tail is filled once per length.
    for (unsigned i = 0; i < slots;) {
        unsigned e = overfilled ? (unsigned)FAST_SLOW : exact_slot(i);
        if (e & FAST_SLOW) {
            litlen_run[i++] = RUN_EXACT;
            continue;
        }
        unsigned sym = e & 511, len = e >> 9;
        if (sym < 256 && len == 0) {
            // A code of no bits (a block of one symbol): its second code is itself.
            litlen_run[i++] = LIT_FLAG | 2u << 24 | sym << 16 | sym << 8;
            continue;
        }
        unsigned n = len >= 1 && len <= SYMBOL_TABLE_BITS ? 1u << (SYMBOL_TABLE_BITS - len) : 1;
        if (sym < 256) {
            const uint32_t one = LIT_FLAG | 1u << 24 | len << 26 | sym << 16 | sym << 8 | len;
            if (len == SYMBOL_TABLE_BITS) {
                litlen_run[i++] = one;
                continue;
            }
            if (len != tail_len) {
                derive_pair_tails(len);
                tail_len = len;
            }
            for (unsigned r = 0; r < n; r++)
                litlen_run[i + r] = pair_tail[r] ? pair_tail[r] | sym << 8 : one;
            i += n;
        } else {
            const uint32_t match = (sym - 253) << 8 | len;
            for (unsigned end = i + n; i < end; i++)
                litlen_run[i] = match;
        }
    }
    // The distance entries a code's range at a time (its slots share the code).
    for (unsigned i = 0; i < (1u << AUX_TABLE_BITS);) {
        unsigned e = distance_fast[i];
        unsigned j = e & 511, len = e >> 9;
        if (e & FAST_SLOW) {
            distance_run[i++] = DIST_EXACT;
            continue;
        }
        unsigned n = len >= 1 && len <= AUX_TABLE_BITS ? 1u << (AUX_TABLE_BITS - len) : 1;
        unsigned extra = j ? j - 1 : 0;
        uint32_t base = j ? 1u << (j - 1) : 0;
        uint32_t code = i >> (AUX_TABLE_BITS - len);
        const uint32_t entry = (base - (code << extra)) << 8 | (len + extra);
        for (unsigned end = i + n; i < end; i++)
            distance_run[i] = entry;
    }
}

// copy_match_over, inlined into the run.
static inline void copy_over(uint8_t *dst, const uint8_t *src, unsigned n)
{
    uint8_t keep[32], step[16];
    memcpy(keep, dst + n, 32);
    // A source ahead of dst is read before any write reaches it, whatever the step: its
    // distance wraps round to a large one.
    uintptr_t apart = (uintptr_t)dst - (uintptr_t)src;
    if (apart >= 16) {
        // Most matches are 32 bytes or shorter: two straight-line steps, then a loop that
        // usually does not run.
        memcpy(step, src, 16);
        memcpy(dst, step, 16);
        memcpy(step, src + 16, 16);
        memcpy(dst + 16, step, 16);
        for (unsigned i = 32; i < n; i += 16) {
            memcpy(step, src + i, 16);
            memcpy(dst + i, step, 16);
        }
    } else if (apart >= 8) {
        memcpy(step, src, 8);
        memcpy(dst, step, 8);
        memcpy(step, src + 8, 8);
        memcpy(dst + 8, step, 8);
        for (unsigned i = 16; i < n; i += 8) {
            memcpy(step, src + i, 8);
            memcpy(dst + i, step, 8);
        }
    } else if (apart >= 4) {
        for (unsigned i = 0; i < n; i += 4) {
            memcpy(step, src + i, 4);
            memcpy(dst + i, step, 4);
        }
    } else if (apart == 1) {
        memset(dst, *src, n);
    } else {
        for (unsigned i = 0; i < n; i++)
            dst[i] = src[i];
    }
    memcpy(dst + n, keep, 32);
}

void copy_match_over(uint8_t *dst, const uint8_t *src, unsigned n)
{
    copy_over(dst, src, n);
}

// Each symbol starts below `limit` - 1, where the entry still wants two bytes and the block has
// two symbols left, and, in the window, two bytes before its end (a match may cross it, a pair
// of literals not); behind the window, RUN_PAST bytes past its end.
int decode_run(uint8_t *window, uint32_t *pos_io, uint32_t *done_io, uint32_t size)
{
    BitInput *in = &bit_input;
    uint64_t buf = in->buf;
    int count = in->count;
    const uint8_t *next = in->next;
    const uint8_t *end = in->end;
    // Called with the block's header read: a count of 0 there stands for 65,536.
    unsigned remaining = block_remaining ? block_remaining : 65536u;
    const uint32_t first = *pos_io;
    uint32_t pos = first;
    uint32_t limit = first < KOV_WINDOW_SIZE ? KOV_WINDOW_SIZE : KOV_WINDOW_SIZE + RUN_PAST + 1;
    if (size - *done_io < limit - pos)
        limit = pos + (size - *done_io);
    // Every symbol makes a byte at least: while pos stays below first + remaining - 1, at
    // least two symbols of the block are left.
    if (remaining - 1 < limit - pos)
        limit = pos + remaining - 1;
    // A match source that starts in the older part of the window may run over its end: the
    // window's first 256 bytes, final once pos is past them, are repeated behind it. Behind the
    // window every source lies in the window or in the new output, as no distance reaches back
    // a whole window.
    if (first < KOV_WINDOW_SIZE)
        memcpy(window + KOV_WINDOW_SIZE, window, 256);
#define SAVE_RUN() (in->buf = buf, in->count = count, in->next = next)
#define LOAD_RUN() (buf = in->buf, count = in->count, next = in->next, end = in->end)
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
    // Each symbol leaves 21 bits at least (56 less a whole match), so the next entry is looked
    // up as soon as its bits are at the top, before the refill (which only adds bits behind
    // them) and before the match copy: the load need not wait for either.
    uint32_t e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
    while (pos + 1 < limit) {
        // At least 56 bits: two table lookups and a whole match (12 + 12 + 8 + 15 bits) need
        // no refill.
        if (end - next >= 8) {
            refill_from(&buf, &count, &next);
        } else {
            SAVE_RUN();
            refill_bits();
            LOAD_RUN();
        }

        if (e & LIT_FLAG) {
            TAKE_LITERALS(e);
            if (!(pos + 1 < limit))
                break;
            e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
            if (e & LIT_FLAG) {
                TAKE_LITERALS(e);
                e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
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
                e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
                continue;
            }
            length = sym - 253;
        }
        remaining--;

        // The exact lookup leaves at least 32 bits: enough for 15 extra bits.
        uint32_t distance;
        e = distance_run[buf >> (64 - AUX_TABLE_BITS)];
        if (!(e & DIST_EXACT)) {
            unsigned bits = e & 31;
            distance = (uint32_t)(buf >> 1 >> (63 - bits)) + (uint32_t)((int32_t)e >> 8);
            buf <<= bits;
            count -= (int)bits;
        } else {
            SAVE_RUN();
            unsigned j = lookup_symbol(aux_table, KOV_DIST_SYMBOLS, AUX_TABLE_BITS, aux_lengths);
            LOAD_RUN();
            unsigned extra = j ? j - 1 : 0;
            distance = (j ? 1u << (j - 1) : 0) + (uint32_t)(buf >> 1 >> (63 - extra));
            buf <<= extra;
            count -= (int)extra;
        }
        if (distance >= KOV_WINDOW_SIZE) {
            SAVE_RUN();
            block_remaining = (uint16_t)remaining;
            bad_file_data();
        }
        // A source in the older part of the window reads on into the copy behind it.
        uint32_t src = pos - distance - 1;
        if (distance >= pos)
            src += KOV_WINDOW_SIZE;
        e = litlen_run[buf >> (64 - SYMBOL_TABLE_BITS)];
        copy_over(window + pos, window + src, length);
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

// The next symbol through an exact table read straight (direct_symbol), else through the exact
// lookup; its code consumed from the caller's copy of the bit input.
static inline unsigned take_direct(const uint16_t *table, unsigned symbol_count, int table_bits,
                                   const uint8_t *lengths, uint64_t *buf, int *count,
                                   const uint8_t **next, const uint8_t **end)
{
    unsigned sym, len;
    if (!direct_symbol(table, (unsigned)(*buf >> (64 - table_bits)), &sym, &len)) {
        *buf <<= len;
        *count -= (int)len;
        return sym;
    }
    BitInput *in = &bit_input;
    in->buf = *buf;
    in->count = *count;
    in->next = *next;
    sym = lookup_symbol(table, symbol_count, table_bits, lengths);
    *buf = in->buf;
    *count = in->count;
    *next = in->next;
    *end = in->end;
    return sym;
}

int decode_direct(uint8_t *window, uint32_t *pos_io, uint32_t *done_io, uint32_t size)
{
    BitInput *in = &bit_input;
    uint64_t buf = in->buf;
    int count = in->count;
    const uint8_t *next = in->next;
    const uint8_t *end = in->end;
    const unsigned remaining = block_remaining ? block_remaining : 65536u;
    const uint32_t first = *pos_io;
    uint32_t pos = first;
    // Every symbol makes a byte at least: while pos stays below first + remaining, the block
    // has a symbol left, and below first + size - done, the entry wants a byte more.
    uint32_t limit = KOV_WINDOW_SIZE - KOV_MAX_MATCH;
    if (pos >= limit)
        return 0;
    if (size - *done_io < limit - pos)
        limit = pos + (size - *done_io);
    if (remaining < limit - pos)
        limit = pos + remaining;
    // The symbols are the bytes made less each match's bytes after its first: counted at the
    // matches alone, so that a literal has no count to keep.
    uint32_t match_tails = 0;
#define SAVE_DIRECT() (in->buf = buf, in->count = count, in->next = next)
#define LOAD_DIRECT() (buf = in->buf, count = in->count, next = in->next, end = in->end)
    while (pos < limit) {
        // 48 bits cover a whole match: length code, distance code and its extra bits.
        if (count < 48) {
            if (end - next >= 8) {
                refill_from(&buf, &count, &next);
            } else {
                SAVE_DIRECT();
                refill_bits();
                LOAD_DIRECT();
            }
        }
        unsigned sym = take_direct(symbol_table, KOV_LITLEN_SYMBOLS, NARROW_TABLE_BITS,
                                   symbol_lengths, &buf, &count, &next, &end);
        if (sym < 256) {
            window[pos++] = (uint8_t)sym;
            continue;
        }
        unsigned length = sym - 253;
        match_tails += length - 1;

        // The exact lookup leaves at least 32 bits: enough for 15 extra bits.
        unsigned j = take_direct(aux_table, KOV_DIST_SYMBOLS, AUX_TABLE_BITS, aux_lengths, &buf,
                                 &count, &next, &end);
        unsigned extra = j ? j - 1 : 0;
        uint32_t distance = (j ? 1u << extra : 0) + (uint32_t)(buf >> 1 >> (63 - extra));
        buf <<= extra;
        count -= (int)extra;
        if (distance >= KOV_WINDOW_SIZE) {
            SAVE_DIRECT();
            block_remaining = (uint16_t)(remaining - (pos + length - first - match_tails));
            bad_file_data();
        }
        uint32_t src = pos - distance - 1;
        if (distance >= pos) {
            // A source before the entry's start, in the older part of the window: it may run
            // over the window's end and go on at its start.
            src += KOV_WINDOW_SIZE;
            unsigned n = KOV_WINDOW_SIZE - src;
            if (n < length) {
                copy_over(window + pos, window + src, n);
                pos += n;
                length -= n;
                src = 0;
            }
        }
        copy_over(window + pos, window + src, length);
        pos += length;
    }
    SAVE_DIRECT();
#undef SAVE_DIRECT
#undef LOAD_DIRECT
    const uint32_t symbols = pos - first - match_tails;
    block_remaining = (uint16_t)(remaining - symbols);
    *done_io += pos - first;
    *pos_io = pos;
    return symbols != 0;
}
