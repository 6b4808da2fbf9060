// A plain decoder of the compressed format, written out step by step for checking the encoder:
// MSB-first bit input with a 16-bit look-ahead, the stub's canonical table builder, the three
// code sections of every block header, and the window copy.
// Unlike the stub it reports damage instead of ending the run, and it keeps figures the tests
// check (the longest code, the farthest distance, the bytes left unfetched, where the data ends).
#ifndef KOV_TESTS_SUPPORT_ENCODER_REFERENCE_H
#define KOV_TESTS_SUPPORT_ENCODER_REFERENCE_H

#include "decode/code_table.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

struct RefDecoder {
    const uint8_t *in;
    long remaining; // compressed bytes not fetched yet
    uint16_t lookahead;
    uint8_t pending_byte;
    int pending_bits;
    bool bad;
    int longest_code;
    unsigned farthest_distance;
    size_t blocks;
    uint64_t bits_used;  // taken from the stream, without the look-ahead
    uint32_t block_left; // symbols of the last block not decoded
    CodeNodes nodes;
    uint8_t symbol_lengths[510], aux_lengths[19];
    uint16_t symbol_table[4096], aux_table[256];
};

inline uint8_t ref_fetch(RefDecoder &d)
{
    if (d.remaining == 0)
        return 0;
    d.remaining--;
    return *d.in++;
}

inline void ref_fill_bits(RefDecoder &d, int n)
{
    d.bits_used += (uint64_t)n;
    d.lookahead = (uint16_t)(d.lookahead << n);
    while (d.pending_bits < n) {
        n -= d.pending_bits;
        d.lookahead = (uint16_t)(d.lookahead | (d.pending_byte << n));
        d.pending_byte = ref_fetch(d);
        d.pending_bits = 8;
    }
    d.pending_bits -= n;
    d.lookahead = (uint16_t)(d.lookahead | (d.pending_byte >> d.pending_bits));
}

inline unsigned ref_take_bits(RefDecoder &d, int n)
{
    unsigned x = n == 0 ? 0 : d.lookahead >> (16 - n);
    ref_fill_bits(d, n);
    return x;
}

// The stub's own table builder, into the decoder's nodes; notes the longest code.
inline void ref_build_table(RefDecoder &d, int symbol_count, const uint8_t *lengths, int table_bits,
                            uint16_t *table, int table_limit)
{
    for (int s = 0; s < symbol_count; s++)
        if (lengths[s] > d.longest_code && lengths[s] <= KOV_MAX_CODE_LENGTH)
            d.longest_code = lengths[s];
    if (make_decode_table(symbol_count, lengths, table_bits, table, table_limit, &d.nodes) != 0)
        d.bad = true;
}

inline int ref_lookup(RefDecoder &d, const uint16_t *table, int symbol_count, int table_bits,
                      const uint8_t *lengths)
{
    unsigned j = table[d.lookahead >> (16 - table_bits)] & SLOT_SYMBOL_MASK;
    if (j >= (unsigned)symbol_count) {
        unsigned mask = 1u << (15 - table_bits);
        do {
            if (mask == 0 || j >= NODE_COUNT) {
                d.bad = true;
                return 0;
            }
            j = (d.lookahead & mask) ? d.nodes.one_branch[j] : d.nodes.zero_branch[j];
            mask >>= 1;
        } while (j >= (unsigned)symbol_count);
    }
    ref_fill_bits(d, lengths[j]);
    return (int)j;
}

inline void ref_read_aux_lengths(RefDecoder &d, int n_symbols, int special)
{
    int n = (int)ref_take_bits(d, 5);
    if (n == 0) {
        unsigned c = ref_take_bits(d, 5);
        memset(d.aux_lengths, 0, sizeof d.aux_lengths);
        for (int k = 0; k < 256; k++)
            d.aux_table[k] = (uint16_t)c;
        if (c >= (unsigned)n_symbols)
            d.bad = true;
        return;
    }
    if (n > n_symbols) {
        d.bad = true;
        return;
    }
    int i = 0;
    while (i < n) {
        unsigned c = d.lookahead >> 13;
        if (c == 7) {
            for (int bit = 12; bit >= 0 && (d.lookahead & (1u << bit)); bit--)
                c++;
        }
        ref_fill_bits(d, c < 7 ? 3 : (int)c - 3);
        d.aux_lengths[i++] = (uint8_t)c;
        if (i == special) {
            unsigned k = ref_take_bits(d, 2);
            if (i + (int)k > n_symbols) {
                d.bad = true;
                return;
            }
            while (k-- > 0)
                d.aux_lengths[i++] = 0;
        }
    }
    while (i < n_symbols)
        d.aux_lengths[i++] = 0;
    ref_build_table(d, n_symbols, d.aux_lengths, 8, d.aux_table, 256);
}

inline void ref_read_symbol_lengths(RefDecoder &d)
{
    int n = (int)ref_take_bits(d, 9);
    if (n == 0) {
        unsigned c = ref_take_bits(d, 9);
        memset(d.symbol_lengths, 0, sizeof d.symbol_lengths);
        for (int k = 0; k < 4096; k++)
            d.symbol_table[k] = (uint16_t)c;
        if (c >= 510)
            d.bad = true;
        return;
    }
    if (n > 510) {
        d.bad = true;
        return;
    }
    int i = 0;
    while (i < n && !d.bad) {
        int c = ref_lookup(d, d.aux_table, 19, 8, d.aux_lengths);
        int zeros = 0;
        if (c == 0)
            zeros = 1;
        else if (c == 1)
            zeros = 3 + (int)ref_take_bits(d, 4);
        else if (c == 2)
            zeros = 20 + (int)ref_take_bits(d, 9);
        if (c >= 3) {
            d.symbol_lengths[i++] = (uint8_t)(c - 2);
            continue;
        }
        if (i + zeros > 510) {
            d.bad = true;
            return;
        }
        while (zeros-- > 0)
            d.symbol_lengths[i++] = 0;
    }
    while (i < 510)
        d.symbol_lengths[i++] = 0;
    ref_build_table(d, 510, d.symbol_lengths, 12, d.symbol_table, 4096);
}

// Decodes original_size bytes; returns false on damage. The window of 26,624 bytes wraps as
// in the stub, and the output is collected whole.
inline bool ref_decode(const std::string &packed, size_t original_size, std::string &out,
                       RefDecoder &d)
{
    memset(&d, 0, sizeof d);
    d.in = (const uint8_t *)packed.data();
    d.remaining = (long)packed.size();
    ref_fill_bits(d, 16);
    d.bits_used = 0;
    std::vector<uint8_t> window(26624);
    unsigned wpos = 0;
    uint32_t block_remaining = 0;
    out.clear();
    size_t done = 0;
    while (done < original_size && !d.bad) {
        if (block_remaining == 0) {
            block_remaining = ref_take_bits(d, 16);
            if (block_remaining == 0)
                block_remaining = 65536;
            d.blocks++;
            ref_read_aux_lengths(d, 19, 3);
            if (!d.bad)
                ref_read_symbol_lengths(d);
            if (!d.bad)
                ref_read_aux_lengths(d, 17, -1);
            if (d.bad)
                return false;
        }
        block_remaining--;
        int c = ref_lookup(d, d.symbol_table, 510, 12, d.symbol_lengths);
        if (d.bad)
            return false;
        if (c <= 255) {
            window[wpos++] = (uint8_t)c;
            out.push_back((char)c);
            done++;
            if (wpos == 26624)
                wpos = 0;
            continue;
        }
        unsigned length = (unsigned)c - 253;
        int j = ref_lookup(d, d.aux_table, 17, 8, d.aux_lengths);
        if (d.bad)
            return false;
        unsigned dist = j == 0 ? 0 : ref_take_bits(d, j - 1) + (1u << (j - 1));
        if (dist > d.farthest_distance)
            d.farthest_distance = dist;
        // Sound data never reaches before the entry's first byte or past the window.
        if (dist >= 26624 || dist + 1 > done)
            return false;
        long src = (long)wpos - (long)dist - 1;
        if (src < 0)
            src += 26624;
        for (unsigned k = 0; k < length; k++) {
            uint8_t b = window[(size_t)src];
            window[wpos++] = b;
            out.push_back((char)b);
            if (wpos == 26624)
                wpos = 0;
            if (++src == 26624)
                src = 0;
        }
        done += length;
    }
    d.block_left = block_remaining;
    return !d.bad && out.size() == original_size;
}

#endif
