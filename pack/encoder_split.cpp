// Block splitting: the symbols are cut into small chunks, and a range of chunks is split in two
// at the chunk boundary that lowers the estimated coded size most, recursively, as long as the
// two blocks (each with a header of its own) come out smaller than the one.
#include "pack/encoder_internal.h"

#include <math.h>
#include <string.h>

namespace kovpack
{
namespace enc
{

static const size_t chunk_symbols = 1024;
static const int bins = litlen_symbols + distance_symbols;
// A row of the prefix table: the bins, then spare counters where the literals count a distance.
static const int spares = 8;
static const int row_size = bins + spares;

struct Splitter {
    const Symbol *syms;
    size_t n;
    size_t chunks;
    uint32_t *prefix; // (chunks + 1) rows of cumulative counts
    std::vector<size_t> ends;
    std::vector<Histogram> *counts; // each block's statistics, when asked for
    bool exact;
};

// x log2 x, from a table for the small counts that most symbols have in a range.
static float xlog2x(uint32_t x)
{
    const uint32_t table_size = 4096;
    struct Table {
        float v[table_size];
        Table()
        {
            v[0] = 0;
            for (uint32_t i = 1; i < table_size; i++)
                v[i] = (float)i * log2f((float)i);
        }
    };
    static const Table table;
    return x < table_size ? table.v[x] : (float)x * log2f((float)x);
}

// Estimated bits of chunks [lo, hi) as one block: entropy of both codes, the distance extra
// bits and a rough header size.
static float range_cost(const Splitter &s, size_t lo, size_t hi)
{
    const uint32_t *a = &s.prefix[lo * row_size];
    const uint32_t *b = &s.prefix[hi * row_size];
    float bits = 0;
    uint32_t total = 0, used = 0;
    for (int i = 0; i < litlen_symbols; i++) {
        uint32_t c = b[i] - a[i];
        if (c) {
            total += c;
            used++;
            bits -= xlog2x(c);
        }
    }
    bits += xlog2x(total);
    uint32_t dtotal = 0;
    for (int k = 0; k < distance_symbols; k++) {
        uint32_t c = b[litlen_symbols + k] - a[litlen_symbols + k];
        if (c) {
            dtotal += c;
            used++;
            bits -= xlog2x(c);
            bits += (float)c * (float)distance_extra_bits(k);
        }
    }
    bits += xlog2x(dtotal);
    return bits + 60.0f + 4.5f * (float)used;
}

// The statistics of chunks [lo, hi).
static void range_histogram(const Splitter &s, size_t lo, size_t hi, Histogram &h)
{
    const uint32_t *a = &s.prefix[lo * row_size];
    const uint32_t *b = &s.prefix[hi * row_size];
    for (int i = 0; i < litlen_symbols; i++)
        h.litlen[i] = b[i] - a[i];
    for (int k = 0; k < distance_symbols; k++)
        h.dist[k] = b[litlen_symbols + k] - a[litlen_symbols + k];
}

// Exact bits of chunks [lo, hi) as one block.
static uint64_t range_bits(const Splitter &s, size_t lo, size_t hi)
{
    Histogram h;
    range_histogram(s, lo, hi, h);
    return histogram_bits(h);
}

static size_t chunk_start(const Splitter &s, size_t chunk)
{
    size_t p = chunk * chunk_symbols;
    return p < s.n ? p : s.n;
}

static void split_range(Splitter &s, size_t lo, size_t hi)
{
    size_t count = chunk_start(s, hi) - chunk_start(s, lo);
    bool must = count > max_block_symbols;
    if (hi - lo >= 2) {
        float whole = range_cost(s, lo, hi);
        float best = 0;
        size_t best_k = 0;
        // Every step-th cut first, then every cut next to the best of them: the estimate
        // changes slowly from one cut to the next.
        size_t step = (hi - lo) / 16 + 1;
        for (size_t k = lo + 1; k < hi; k += step) {
            float c = range_cost(s, lo, k) + range_cost(s, k, hi);
            if (best_k == 0 || c < best) {
                best = c;
                best_k = k;
            }
        }
        if (step > 1) {
            size_t from = best_k > lo + step ? best_k - step + 1 : lo + 1;
            size_t to = best_k + step < hi ? best_k + step : hi;
            for (size_t k = from; k < to; k++) {
                float c = range_cost(s, lo, k) + range_cost(s, k, hi);
                if (c < best) {
                    best = c;
                    best_k = k;
                }
            }
        }
        // The estimate picks the place; the exact sizes decide, if asked.
        bool gain = best < whole &&
                    (!s.exact ||
                     range_bits(s, lo, best_k) + range_bits(s, best_k, hi) < range_bits(s, lo, hi));
        // Too long for one block but nothing to gain: halves, rather than a chip off the end.
        if (must && !gain)
            best_k = lo + (hi - lo) / 2;
        if (must || gain) {
            split_range(s, lo, best_k);
            split_range(s, best_k, hi);
            return;
        }
    }
    s.ends.push_back(chunk_start(s, hi));
    if (s.counts) {
        s.counts->emplace_back();
        range_histogram(s, lo, hi, s.counts->back());
    }
}

std::vector<size_t> split_blocks(const Symbol *syms, size_t n, std::vector<uint32_t> &scratch,
                                 std::vector<Histogram> *counts, bool exact)
{
    Splitter s;
    s.exact = exact;
    s.syms = syms;
    s.n = n;
    s.counts = counts;
    if (counts)
        counts->clear();
    s.chunks = (n + chunk_symbols - 1) / chunk_symbols;
    if (s.chunks <= 1) {
        s.ends.push_back(n);
        if (counts) {
            counts->emplace_back();
            histogram_clear(counts->back());
            histogram_add(counts->back(), syms, n);
        }
        return s.ends;
    }
    // Every row but the first is copied from the one before it, so only that one is cleared.
    if (scratch.size() < (s.chunks + 1) * row_size)
        scratch.resize((s.chunks + 1) * row_size);
    s.prefix = scratch.data();
    memset(s.prefix, 0, sizeof(uint32_t) * row_size);
    for (size_t c = 0; c < s.chunks; c++) {
        uint32_t *row = &s.prefix[(c + 1) * row_size];
        memcpy(row, row - row_size, sizeof(uint32_t) * row_size);
        size_t end = chunk_start(s, c + 1);
        for (size_t i = chunk_start(s, c); i < end; i++) {
            // A literal counts a distance in a spare counter, by arithmetic: a test for it
            // could not be predicted, and one counter for all would make each wait for the last.
            unsigned code = syms[i].code, match = code >> 8; // 1 for codes 256..511
            unsigned k = (unsigned)distance_code(syms[i].dist & (0u - match));
            row[code]++;
            row[litlen_symbols + k + (match ^ 1) * (distance_symbols + (i & (spares - 1)))]++;
        }
    }
    split_range(s, 0, s.chunks);
    return s.ends;
}

} // namespace enc
} // namespace kovpack
