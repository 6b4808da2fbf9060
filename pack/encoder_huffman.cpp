// Length-limited Huffman code lengths and canonical code values.
#include "pack/encoder_internal.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace kovpack
{
namespace enc
{

// A plain Huffman code over the m >= 2 weights in increasing order: the merged nodes come out
// in increasing order too, so two queues replace a heap. Gives the depths of the leaves, or
// false when one is deeper than max_bits.
static bool huffman_depths(const uint64_t *weight, int m, int max_bits, uint8_t *depth)
{
    uint64_t node[litlen_symbols];
    int parent[2 * litlen_symbols];
    int leaf = 0, inner = 0, made = 0;
    for (; made < m - 1; made++) {
        int pick[2];
        uint64_t sum = 0;
        for (int k = 0; k < 2; k++) {
            if (leaf < m && (inner == made || weight[leaf] <= node[inner])) {
                sum += weight[leaf];
                pick[k] = leaf++;
            } else {
                sum += node[inner];
                pick[k] = m + inner++;
            }
        }
        node[made] = sum;
        parent[pick[0]] = parent[pick[1]] = m + made;
    }
    // Parents come after their children, so one pass from the root down gives every depth.
    uint8_t d[2 * litlen_symbols];
    int root = m + made - 1;
    d[root] = 0;
    for (int i = root - 1; i >= 0; i--) {
        d[i] = (uint8_t)(d[parent[i]] + 1);
        if (i < m && d[i] > max_bits)
            return false;
    }
    memcpy(depth, d, (size_t)m);
    return true;
}

// A plain Huffman code where it fits in max_bits (nearly always), else package-merge. Every list is
// sorted by weight and the items chosen from a list are always a prefix of it, so a symbol's code
// length is the number of levels whose chosen prefix holds its leaf; only the leaf/package flags of
// each list are kept. It runs for every block size estimate, so it works in fixed arrays: a list
// holds at most the symbols and the packages of the one below, fewer than 2 * litlen_symbols items.
void build_code_lengths(const uint32_t *freq, int n, int max_bits, uint8_t *lengths)
{
    enum { most = 2 * litlen_symbols };
    memset(lengths, 0, (size_t)n);
    if (n > litlen_symbols || max_bits > max_code_bits || max_bits < 1)
        abort(); // no code of this system is that large
    // By weight, equal weights in symbol order: the used symbols in symbol order, sorted by
    // weight a byte at a time (a stable radix sort; a comparison sort's branches could not be
    // predicted, and this runs for every block estimate).
    int sym[2][litlen_symbols];
    uint32_t wt[2][litlen_symbols];
    int m = 0;
    uint32_t largest = 0;
    for (int i = 0; i < n; i++)
        if (freq[i] != 0) {
            sym[0][m] = i;
            wt[0][m++] = freq[i];
            largest |= freq[i];
        }
    if (m == 0)
        return;
    if (m == 1) {
        lengths[sym[0][0]] = 1;
        return;
    }
    int from = 0;
    for (int shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
        unsigned start[257] = {0};
        for (int i = 0; i < m; i++)
            start[((wt[from][i] >> shift) & 255) + 1]++;
        for (int b = 0; b < 256; b++)
            start[b + 1] += start[b];
        for (int i = 0; i < m; i++) {
            unsigned at = start[(wt[from][i] >> shift) & 255]++;
            sym[1 - from][at] = sym[from][i];
            wt[1 - from][at] = wt[from][i];
        }
        from = 1 - from;
    }
    const int *used = sym[from];
    uint64_t weight[litlen_symbols];
    for (int i = 0; i < m; i++)
        weight[i] = wt[from][i];
    uint8_t depth[litlen_symbols];
    if (huffman_depths(weight, m, max_bits, depth)) {
        for (int i = 0; i < m; i++)
            lengths[used[i]] = depth[i];
        return;
    }

    uint8_t is_leaf[max_code_bits][most];
    size_t flag_count[max_code_bits];
    uint64_t lists[2][most];
    uint64_t *deeper = lists[0], *cur = lists[1];
    size_t deeper_size = 0;
    for (int level = max_bits - 1; level >= 0; level--) {
        uint8_t *flags = is_leaf[level];
        size_t size = 0;
        size_t leaf = 0, pack = 0, packs = deeper_size / 2;
        while (leaf < (size_t)m || pack < packs) {
            uint64_t pw = pack < packs ? deeper[2 * pack] + deeper[2 * pack + 1] : 0;
            if (leaf < (size_t)m && (pack >= packs || weight[leaf] <= pw)) {
                cur[size] = weight[leaf++];
                flags[size++] = 1;
            } else {
                cur[size] = pw;
                flags[size++] = 0;
                pack++;
            }
        }
        flag_count[level] = size;
        uint64_t *t = deeper;
        deeper = cur;
        cur = t;
        deeper_size = size;
    }

    size_t take = 2 * (size_t)m - 2;
    for (int level = 0; level < max_bits && take > 0; level++) {
        const uint8_t *flags = is_leaf[level];
        take = std::min(take, flag_count[level]);
        size_t leaves = 0;
        for (size_t i = 0; i < take; i++)
            leaves += flags[i];
        for (size_t i = 0; i < leaves; i++)
            lengths[used[i]]++;
        take = 2 * (take - leaves);
    }
}

void build_canonical_codes(const uint8_t *lengths, int n, uint16_t *codes)
{
    unsigned count[max_code_bits + 1] = {0};
    for (int i = 0; i < n; i++)
        if (lengths[i])
            count[lengths[i]]++;
    unsigned next[max_code_bits + 1];
    unsigned code = 0;
    for (int len = 1; len <= max_code_bits; len++) {
        next[len] = code;
        code = (code + count[len]) << 1;
    }
    for (int i = 0; i < n; i++)
        codes[i] = lengths[i] ? (uint16_t)next[lengths[i]]++ : 0;
}

} // namespace enc
} // namespace kovpack
