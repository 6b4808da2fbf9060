// Length-limited Huffman code lengths and canonical code values.
#include "pack/encoder_internal.h"

#include <string.h>

#include <algorithm>

namespace kovpack
{
namespace enc
{

// Package-merge. Every list is sorted by weight and the items chosen from a list are always a
// prefix of it, so a symbol's code length is the number of levels whose chosen prefix holds its
// leaf; only the leaf/package flags of each list are kept.
void build_code_lengths(const uint32_t *freq, int n, int max_bits, uint8_t *lengths)
{
    memset(lengths, 0, (size_t)n);
    std::vector<int> used;
    for (int i = 0; i < n; i++)
        if (freq[i] != 0)
            used.push_back(i);
    int m = (int)used.size();
    if (m == 0)
        return;
    if (m == 1) {
        lengths[used[0]] = 1;
        return;
    }
    std::stable_sort(used.begin(), used.end(), [freq](int a, int b) { return freq[a] < freq[b]; });

    std::vector<std::vector<uint8_t>> is_leaf((size_t)max_bits);
    std::vector<uint64_t> deeper, cur;
    for (int level = max_bits - 1; level >= 0; level--) {
        cur.clear();
        std::vector<uint8_t> &flags = is_leaf[(size_t)level];
        flags.clear();
        size_t leaf = 0, pack = 0, packs = deeper.size() / 2;
        while (leaf < (size_t)m || pack < packs) {
            uint64_t pw = pack < packs ? deeper[2 * pack] + deeper[2 * pack + 1] : 0;
            if (leaf < (size_t)m && (pack >= packs || freq[used[leaf]] <= pw)) {
                cur.push_back(freq[used[leaf++]]);
                flags.push_back(1);
            } else {
                cur.push_back(pw);
                flags.push_back(0);
                pack++;
            }
        }
        deeper.swap(cur);
    }

    size_t take = 2 * (size_t)m - 2;
    for (int level = 0; level < max_bits && take > 0; level++) {
        const std::vector<uint8_t> &flags = is_leaf[(size_t)level];
        take = std::min(take, flags.size());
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
