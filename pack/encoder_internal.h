// Pieces of the compressor shared by its source files: the symbol stream, the Huffman code
// builder, the block writer, the block splitter and the parsers.
#ifndef KOV_PACK_ENCODER_INTERNAL_H
#define KOV_PACK_ENCODER_INTERNAL_H

#include "common/format.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kovpack
{
namespace enc
{

const unsigned window_size = KOV_WINDOW_SIZE;
// The distance field d copies from d + 1 bytes back, so a whole window back is d = 26,623.
const unsigned max_distance = window_size - 1;
const unsigned min_match = KOV_MIN_MATCH;
const unsigned max_match = KOV_MAX_MATCH;
const int litlen_symbols = KOV_LITLEN_SYMBOLS;
const int distance_symbols = KOV_DIST_SYMBOLS;
const int aux_symbols = KOV_AUX_SYMBOLS;
const int max_code_bits = KOV_MAX_CODE_LENGTH;
const size_t max_block_symbols = KOV_MAX_BLOCK_SYMBOLS;

// One coded item: a literal byte (code 0..255) or a match (code length + 253, distance field).
struct Symbol {
    uint16_t code;
    uint16_t dist;
};

inline Symbol literal_symbol(uint8_t byte)
{
    return Symbol{byte, 0};
}
inline Symbol match_symbol(unsigned length, unsigned dist)
{
    return Symbol{(uint16_t)(length + 253), (uint16_t)dist};
}
inline unsigned symbol_length(Symbol s)
{
    return s.code < 256 ? 1 : s.code - 253u;
}
// Distance code k covers 2^(k-1) .. 2^k - 1 with k - 1 extra bits; code 0 is distance 0.
inline int distance_code(unsigned dist)
{
    return 31 - __builtin_clz(2 * dist + 1); // no test for 0
}
inline int distance_extra_bits(int code)
{
    return code > 1 ? code - 1 : 0;
}

struct Histogram {
    uint32_t litlen[litlen_symbols];
    uint32_t dist[distance_symbols];
};

void histogram_clear(Histogram &h);
void histogram_add(Histogram &h, const Symbol *syms, size_t n);

// Optimal code lengths limited to max_bits (package-merge). One used symbol gets length 1;
// the block writer sends such a code in its single-symbol form.
void build_code_lengths(const uint32_t *freq, int n, int max_bits, uint8_t *lengths);
// Canonical codes: shorter codes first, codes of one length in increasing symbol order.
void build_canonical_codes(const uint8_t *lengths, int n, uint16_t *codes);

// Most significant bit first. Whole bytes collect in a small buffer that goes to the string
// when it fills: appending to the string word by word cost more than the coding.
struct BitWriter {
    std::string *out;
    uint64_t acc; // the pending bits are its low `bits`
    int bits;
    size_t used;
    char buf[4096];
};

void bits_start(BitWriter &w, std::string *out);
// Adds n bits to the accumulator. Between two bits_flush calls at most 56 may be added.
inline void bits_push(uint64_t &acc, int &bits, uint32_t value, int n)
{
    acc = (acc << n) | value;
    bits += n;
}
// Sends the whole bytes of the accumulator to w's buffer, leaving fewer than 8 bits. The store
// of eight bytes and the count of whole ones take the place of a test for each byte, which
// the coder could not predict. A loop that writes many codes keeps acc, bits and used in
// registers and hands them back to w at its end; the buffer's stores could alias w's own.
inline void bits_flush(BitWriter &w, uint64_t acc, int &bits, size_t &used)
{
    uint64_t top = acc << ((64 - bits) & 63); // with no bits, nothing below is counted
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
    top = __builtin_bswap64(top);
#endif
    __builtin_memcpy(w.buf + used, &top, 8);
    used += (size_t)(bits >> 3);
    bits &= 7;
    if (used > sizeof w.buf - 8) {
        w.out->append(w.buf, used);
        used = 0;
    }
}
inline void bits_put(BitWriter &w, uint32_t value, int n)
{
    bits_push(w.acc, w.bits, value, n);
    bits_flush(w, w.acc, w.bits, w.used);
}
// The number of bits written so far.
inline uint64_t bits_written(const BitWriter &w)
{
    return ((uint64_t)w.out->size() + w.used) * 8 + (uint64_t)w.bits;
}
// Pads the last byte with zero bits.
void bits_finish(BitWriter &w);

// One code as it is sent: lengths, code values, and the single symbol when it has at most one.
struct Code {
    int count;
    uint8_t lengths[litlen_symbols];
    uint16_t values[litlen_symbols];
    int single; // the symbol sent in the count-0 form, or -1 when the code is complete
};

// The codes of a block as built from its statistics, and the code-length items of its header.
struct BlockPlan {
    uint64_t bits; // of the whole block, header included
    Code litlen, dist, aux;
    uint32_t items[litlen_symbols];
    int item_count;
    int litlen_n;
};

// Builds the codes of a block with these statistics; returns its exact size in bits.
uint64_t block_plan(BlockPlan &p, const Histogram &h);
// Exact size in bits of a block with these statistics.
uint64_t histogram_bits(const Histogram &h);
// Writes the symbols (at most max_block_symbols, with the statistics p was built from) as one
// block.
void write_planned_block(BitWriter &w, const BlockPlan &p, const Symbol *syms, size_t n);
// Writes the symbols as blocks, cutting them every max_block_symbols.
void write_blocks(BitWriter &w, const Symbol *syms, size_t n);

// Chooses block ends (symbol indices, increasing, the last is n) where the statistics change;
// no block is longer than max_block_symbols. With counts, also each block's statistics.
// scratch is working memory that the caller keeps from one call to the next. A cut is placed
// by an entropy estimate; exact also checks that the coded sizes fall, which costs three codes
// built per cut tried.
std::vector<size_t> split_blocks(const Symbol *syms, size_t n, std::vector<uint32_t> &scratch,
                                 std::vector<Histogram> *counts = nullptr, bool exact = true);

// Costs in bits of every symbol for a parse, estimated from a histogram.
struct CostModel {
    float litlen[litlen_symbols];
    float dist[distance_symbols]; // including the extra bits
};
void cost_model_from_histogram(CostModel &m, const Histogram &h);

} // namespace enc
} // namespace kovpack

#endif
