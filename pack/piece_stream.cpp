// Walking compressed blocks (header, codes, symbols) to find where a stream's last symbol
// ends, and joining bit streams.
#include "pack/piece_stream.h"

#include "pack/encoder_internal.h"

#include <string.h>

#include <vector>

namespace kovpack
{

using namespace enc;

namespace
{

struct BitReader {
    const uint8_t *data;
    size_t size;
    uint64_t pos; // in bits
};

// The next n (at most 16) bits, without taking them; zeros past the end.
uint32_t peek_bits(const BitReader &r, int n)
{
    size_t at = (size_t)(r.pos >> 3);
    uint32_t window = 0;
    for (int k = 0; k < 3; k++)
        window = (window << 8) | (at + k < r.size ? r.data[at + k] : 0);
    return (window >> (24 - (int)(r.pos & 7) - n)) & ((1u << n) - 1);
}

uint32_t take_bits(BitReader &r, int n)
{
    if (n == 0)
        return 0;
    uint32_t v = peek_bits(r, n);
    r.pos += (uint64_t)n;
    return v;
}

// A code as the symbol reader sees it: one symbol read with no bits, or a lookup table.
struct Decoder {
    int single = -1; // -1 when the table is used
    int table_bits = 0;
    std::vector<uint32_t> table; // symbol << 8 | length, 0 for no code
};

bool build_decoder(Decoder &d, const uint8_t *lengths, int n)
{
    d.single = -1;
    int longest = 0;
    for (int i = 0; i < n; i++)
        if (lengths[i] > longest)
            longest = lengths[i];
    if (longest == 0 || longest > max_code_bits)
        return false;
    uint16_t codes[litlen_symbols];
    build_canonical_codes(lengths, n, codes);
    d.table_bits = longest;
    d.table.assign((size_t)1 << longest, 0);
    for (int i = 0; i < n; i++) {
        int len = lengths[i];
        if (len == 0)
            continue;
        size_t first = (size_t)codes[i] << (longest - len);
        size_t count = (size_t)1 << (longest - len);
        if (first + count > d.table.size())
            return false; // over-full code
        for (size_t k = 0; k < count; k++)
            d.table[first + k] = (uint32_t)i << 8 | (uint32_t)len;
    }
    return true;
}

int decode_symbol(BitReader &r, const Decoder &d)
{
    if (d.single >= 0)
        return d.single;
    uint32_t e = d.table[peek_bits(r, d.table_bits)];
    if (e == 0)
        return -1;
    r.pos += e & 0xFF;
    return (int)(e >> 8);
}

int read_small_length(BitReader &r)
{
    int v = (int)take_bits(r, 3);
    if (v < 7)
        return v;
    while (take_bits(r, 1)) {
        if (++v > max_code_bits)
            return -1;
    }
    return v;
}

// A code-length or distance code: a 5-bit count, then lengths in the 3-bit + unary form (with a
// 2-bit zero run after the special position); a count of 0 names a single symbol.
bool read_small_code(BitReader &r, int n, int special, Decoder &d)
{
    int count = (int)take_bits(r, 5);
    if (count == 0) {
        d.single = (int)take_bits(r, 5);
        return d.single < n;
    }
    if (count > n)
        return false;
    uint8_t lengths[aux_symbols] = {0};
    int i = 0;
    while (i < count) {
        int len = read_small_length(r);
        if (len < 0)
            return false;
        lengths[i++] = (uint8_t)len;
        if (i == special)
            i += (int)take_bits(r, 2);
    }
    return i == count && build_decoder(d, lengths, n);
}

bool read_litlen_code(BitReader &r, const Decoder &aux, Decoder &d)
{
    int count = (int)take_bits(r, 9);
    if (count == 0) {
        d.single = (int)take_bits(r, 9);
        return d.single < litlen_symbols;
    }
    if (count > litlen_symbols)
        return false;
    uint8_t lengths[litlen_symbols] = {0};
    int i = 0;
    while (i < count) {
        int s = decode_symbol(r, aux);
        if (s < 0)
            return false;
        if (s == 0)
            i += 1;
        else if (s == 1)
            i += 3 + (int)take_bits(r, 4);
        else if (s == 2)
            i += 20 + (int)take_bits(r, 9);
        else if (i < count)
            lengths[i++] = (uint8_t)(s - 2);
    }
    return i == count && build_decoder(d, lengths, litlen_symbols);
}

} // namespace

long long compressed_bits(const std::string &stream, size_t original_size)
{
    BitReader r = {(const uint8_t *)stream.data(), stream.size(), 0};
    const uint64_t limit = (uint64_t)stream.size() * 8;
    Decoder aux, litlen, dist;
    size_t done = 0;
    while (done < original_size) {
        uint32_t n = take_bits(r, 16);
        if (n == 0)
            n = (uint32_t)max_block_symbols;
        if (!read_small_code(r, aux_symbols, 3, aux) || !read_litlen_code(r, aux, litlen) ||
            !read_small_code(r, distance_symbols, -1, dist))
            return -1;
        for (uint32_t i = 0; i < n; i++) {
            int s = decode_symbol(r, litlen);
            if (s < 0)
                return -1;
            if (s < 256) {
                done++;
            } else {
                int k = decode_symbol(r, dist);
                if (k < 0)
                    return -1;
                take_bits(r, distance_extra_bits(k));
                done += (size_t)(s - 253);
            }
            if (done > original_size || r.pos > limit)
                return -1;
        }
    }
    if (r.pos > limit || (r.pos + 7) / 8 != stream.size())
        return -1;
    return (long long)r.pos;
}

void join_bits(BitJoin &j, const std::string &bytes, uint64_t bits, std::string &out)
{
    size_t whole = (size_t)(bits / 8);
    int rest = (int)(bits % 8);
    const uint8_t *b = (const uint8_t *)bytes.data();
    int k = j.pending_bits;
    if (k == 0) {
        out.append(bytes, 0, whole);
    } else {
        size_t at = out.size();
        out.resize(at + whole);
        for (size_t i = 0; i < whole; i++) {
            out[at + i] = (char)(j.pending | (b[i] >> k));
            j.pending = (uint8_t)(b[i] << (8 - k));
        }
    }
    if (rest == 0)
        return;
    uint8_t last = (uint8_t)(b[whole] & (0xFF00u >> rest));
    if (k + rest >= 8) {
        out.push_back((char)(j.pending | (last >> k)));
        j.pending = (uint8_t)(last << (8 - k));
        j.pending_bits = k + rest - 8;
    } else {
        j.pending = (uint8_t)(j.pending | (last >> k));
        j.pending_bits = k + rest;
    }
}

void join_finish(BitJoin &j, std::string &out)
{
    if (j.pending_bits > 0)
        out.push_back((char)j.pending);
    j.pending = 0;
    j.pending_bits = 0;
}

} // namespace kovpack
