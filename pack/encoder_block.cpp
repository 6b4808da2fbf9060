// The block writer: the header with the three codes, then the symbols.
//
// Block header: a 16-bit symbol count (0 for 65,536); the code-length code (19 lengths in the
// 3-bit + unary form, with a 2-bit zero run after the third); the literal/length lengths coded
// with it (symbols 0, 1 and 2 are zero runs, 3..18 the lengths 1..16); the distance code
// (17 lengths in the 3-bit + unary form). A section whose count is 0 names a single symbol that
// is read with no bits: the table builder takes only complete codes, so a code with one used
// symbol (or none) is always sent in that form.
#include "pack/encoder_internal.h"

#include <math.h>
#include <string.h>

namespace kovpack
{
namespace enc
{

void histogram_clear(Histogram &h)
{
    memset(&h, 0, sizeof h);
}

void histogram_add(Histogram &h, const Symbol *syms, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        h.litlen[syms[i].code]++;
        if (syms[i].code >= 256)
            h.dist[distance_code(syms[i].dist)]++;
    }
}

void bits_start(BitWriter &w, std::string *out)
{
    w.out = out;
    w.acc = 0;
    w.bits = 0;
    w.used = 0;
}

void bits_finish(BitWriter &w)
{
    w.out->append(w.buf, w.used);
    w.used = 0;
    while (w.bits > 0) {
        int shift = w.bits - 8;
        uint32_t byte = shift >= 0 ? (uint32_t)(w.acc >> shift) : (uint32_t)(w.acc << -shift);
        w.out->push_back((char)(byte & 0xFF));
        w.bits -= 8;
    }
    w.bits = 0;
    w.acc = 0;
}

static void make_code(Code &c, const uint32_t *freq, int n)
{
    c.count = n;
    int used = 0, last = 0;
    for (int i = 0; i < n; i++)
        if (freq[i]) {
            used++;
            last = i;
        }
    if (used <= 1) {
        memset(c.lengths, 0, (size_t)n);
        memset(c.values, 0, sizeof(uint16_t) * (size_t)n);
        c.single = last;
        return;
    }
    c.single = -1;
    build_code_lengths(freq, n, max_code_bits, c.lengths);
    build_canonical_codes(c.lengths, n, c.values);
}

// A code length in the 3-bit + unary form: 0..6 in three bits, 7 + m as 111, m ones, a zero.
static int put_small_length(BitWriter *w, unsigned len)
{
    if (len < 7) {
        if (w)
            bits_put(*w, len, 3);
        return 3;
    }
    int m = (int)len - 7;
    if (w)
        bits_put(*w, ((1u << (m + 3)) - 1) << 1, m + 4);
    return m + 4;
}

// Sends a code-length or distance code; with a special position, the 2-bit zero run after it.
// Returns the bits it takes (w may be null to only count them).
static int put_small_code(BitWriter *w, const Code &c, int special)
{
    if (c.single >= 0) {
        if (w) {
            bits_put(*w, 0, 5);
            bits_put(*w, (uint32_t)c.single, 5);
        }
        return 10;
    }
    int n = c.count;
    while (n > 0 && c.lengths[n - 1] == 0)
        n--;
    int bits = 5;
    if (w)
        bits_put(*w, (uint32_t)n, 5);
    int i = 0;
    while (i < n) {
        bits += put_small_length(w, c.lengths[i]);
        i++;
        if (i == special) {
            int k = 0;
            while (k < 3 && i + k < n && c.lengths[i + k] == 0)
                k++;
            if (w)
                bits_put(*w, (uint32_t)k, 2);
            bits += 2;
            i += k;
        }
    }
    return bits;
}

// The literal/length lengths as code-length symbols: value = symbol | extra << 5.
static int litlen_length_items(const Code &c, uint32_t *items)
{
    int n = litlen_symbols;
    while (n > 0 && c.lengths[n - 1] == 0)
        n--;
    int count = 0;
    int i = 0;
    while (i < n) {
        if (c.lengths[i]) {
            items[count++] = c.lengths[i] + 2u;
            i++;
            continue;
        }
        int run = 0;
        while (i + run < n && c.lengths[i + run] == 0)
            run++;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                int r = run > 531 ? 531 : run;
                items[count++] = 2u | (uint32_t)(r - 20) << 5;
                run -= r;
            } else if (run >= 3) {
                int r = run > 18 ? 18 : run;
                items[count++] = 1u | (uint32_t)(r - 3) << 5;
                run -= r;
            } else {
                items[count++] = 0;
                run--;
            }
        }
    }
    return count;
}

static const int item_extra_bits[3] = {0, 4, 9};

// Builds the three codes of a block; returns the header size in bits.
static uint64_t plan_block(BlockPlan &p, const Histogram &h)
{
    make_code(p.litlen, h.litlen, litlen_symbols);
    make_code(p.dist, h.dist, distance_symbols);
    uint32_t aux_freq[aux_symbols] = {0};
    p.item_count = 0;
    p.litlen_n = 0;
    if (p.litlen.single < 0) {
        p.item_count = litlen_length_items(p.litlen, p.items);
        for (int i = 0; i < p.item_count; i++)
            aux_freq[p.items[i] & 31]++;
        p.litlen_n = litlen_symbols;
        while (p.litlen_n > 0 && p.litlen.lengths[p.litlen_n - 1] == 0)
            p.litlen_n--;
    }
    make_code(p.aux, aux_freq, aux_symbols);
    if (p.litlen.single >= 0)
        p.aux.single = 0;

    uint64_t bits = 16;
    bits += (uint64_t)put_small_code(nullptr, p.aux, 3);
    bits += 9;
    if (p.litlen.single >= 0) {
        bits += 9;
    } else {
        for (int i = 0; i < p.item_count; i++) {
            int s = (int)(p.items[i] & 31);
            bits += p.aux.lengths[s];
            if (s < 3)
                bits += (uint64_t)item_extra_bits[s];
        }
    }
    bits += (uint64_t)put_small_code(nullptr, p.dist, -1);
    return bits;
}

static uint64_t data_bits(const BlockPlan &p, const Histogram &h)
{
    uint64_t bits = 0;
    for (int s = 0; s < litlen_symbols; s++)
        bits += (uint64_t)h.litlen[s] * p.litlen.lengths[s];
    for (int k = 0; k < distance_symbols; k++)
        bits += (uint64_t)h.dist[k] * (p.dist.lengths[k] + (uint64_t)distance_extra_bits(k));
    return bits;
}

uint64_t block_plan(BlockPlan &p, const Histogram &h)
{
    uint64_t header = plan_block(p, h);
    p.bits = header + data_bits(p, h);
    return p.bits;
}

uint64_t histogram_bits(const Histogram &h)
{
    BlockPlan p;
    return block_plan(p, h);
}

void write_planned_block(BitWriter &w, const BlockPlan &p, const Symbol *syms, size_t n)
{
    bits_put(w, (uint32_t)(n & 0xFFFF), 16);
    put_small_code(&w, p.aux, 3);
    if (p.litlen.single >= 0) {
        bits_put(w, 0, 9);
        bits_put(w, (uint32_t)p.litlen.single, 9);
    } else {
        bits_put(w, (uint32_t)p.litlen_n, 9);
        for (int i = 0; i < p.item_count; i++) {
            int s = (int)(p.items[i] & 31);
            bits_put(w, p.aux.values[s], p.aux.lengths[s]);
            if (s < 3)
                bits_put(w, p.items[i] >> 5, item_extra_bits[s]);
        }
    }
    put_small_code(&w, p.dist, -1);

    const uint8_t *ll = p.litlen.lengths, *dl = p.dist.lengths;
    const uint16_t *lv = p.litlen.values, *dv = p.dist.values;
    // A symbol takes at most 16 + 16 + 14 bits: one flush after each. A literal sends an empty
    // distance and extra field, which costs less than a test the coder could not predict.
    uint64_t acc = w.acc;
    int bits = w.bits;
    size_t used = w.used;
    for (size_t i = 0; i < n; i++) {
        unsigned c = syms[i].code;
        unsigned match = 0u - (c >> 8); // all ones for a match (codes 256..511)
        unsigned d = syms[i].dist & match;
        int k = distance_code(d);
        int extra = distance_extra_bits(k);
        bits_push(acc, bits, lv[c], ll[c]);
        bits_push(acc, bits, dv[k] & match, (int)(dl[k] & match));
        bits_push(acc, bits, d & ((1u << extra) - 1), extra); // d less its top bit
        bits_flush(w, acc, bits, used);
    }
    w.acc = acc;
    w.bits = bits;
    w.used = used;
}

void write_blocks(BitWriter &w, const Symbol *syms, size_t n)
{
    while (n > 0) {
        size_t take = n > max_block_symbols ? max_block_symbols : n;
        Histogram h;
        histogram_clear(h);
        histogram_add(h, syms, take);
        BlockPlan p;
        plan_block(p, h);
        write_planned_block(w, p, syms, take);
        syms += take;
        n -= take;
    }
}

void cost_model_from_histogram(CostModel &m, const Histogram &h)
{
    uint64_t total = 0;
    for (int s = 0; s < litlen_symbols; s++)
        total += h.litlen[s];
    float log_total = total ? log2f((float)total) : 0.0f;
    // An unseen symbol costs a little more than the rarest seen one.
    for (int s = 0; s < litlen_symbols; s++)
        m.litlen[s] = h.litlen[s] ? log_total - log2f((float)h.litlen[s]) : log_total + 2.0f;
    uint64_t dtotal = 0;
    for (int k = 0; k < distance_symbols; k++)
        dtotal += h.dist[k];
    float log_dtotal = dtotal ? log2f((float)dtotal) : 0.0f;
    for (int k = 0; k < distance_symbols; k++) {
        float c = h.dist[k] ? log_dtotal - log2f((float)h.dist[k]) : log_dtotal + 2.0f;
        m.dist[k] = c + (float)distance_extra_bits(k);
    }
}

} // namespace enc
} // namespace kovpack
