// Hash-chain and binary-tree match finders.
#include "pack/encoder_match.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovpack
{
namespace enc
{

void chain_start(ChainFinder &f, const uint8_t *data, size_t size)
{
    f.data = data;
    f.size = size;
    f.head.assign((size_t)1 << chain_hash_bits, 0);
    f.prev.assign(history_size, 0);
    f.near3.assign((size_t)1 << near3_hash_bits, 0);
}

const int tree_hash_bits = 16;
const int near4_hash_bits = 16;

void tree_start(TreeFinder &f, const uint8_t *data, size_t size, int depth, unsigned nice,
                bool six_byte)
{
    f.data = data;
    f.size = size;
    f.depth = depth;
    f.nice = nice;
    f.six_byte = six_byte;
    f.head.assign((size_t)1 << tree_hash_bits, 0);
    f.son.assign(2 * (size_t)history_size, 0);
    f.near3.clear();
    f.near4.clear();
    if (six_byte) {
        f.near3.assign((size_t)1 << near3_hash_bits, 0);
        f.near4.assign((size_t)1 << near4_hash_bits, 0);
    }
}

// The tree a position goes into, from one read of its first bytes, and its first three and four
// (the first most significant). The last positions of the input have fewer bytes than a tree's
// hash takes: those with three go into a three-byte tree, those with four or five into a
// four-byte one.
template <bool six_byte>
static inline uint32_t tree_hash(const uint8_t *p, size_t avail, uint32_t *three, uint32_t *four)
{
    if (avail < 4) {
        *three = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        *four = 0;
        return hash_value(*three, tree_hash_bits);
    }
    *four = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    *three = *four >> 8;
    if (!six_byte)
        return hash_value(*three, tree_hash_bits);
    if (avail < 6)
        return hash_value(*four, tree_hash_bits);
    uint64_t six = (uint64_t)*four << 16 | (uint32_t)p[4] << 8 | p[5];
    return (uint32_t)((six * 0x9E3779B97F4A7C15ull) >> (64 - tree_hash_bits));
}

// The full length of a match whose compared part reached limit: on to max_match or the end.
static inline unsigned extend_match(const uint8_t *m, const uint8_t *cur, unsigned len,
                                    unsigned limit, size_t avail)
{
    if (len < limit || limit >= avail)
        return len;
    unsigned cap = avail < max_match ? (unsigned)avail : max_match;
    return len + match_length(m + len, cur + len, cap - len);
}

// Bytes a tree compare may read past limit: the wide compare takes 32 a step.
const unsigned tree_overread = 31;

// The common prefix of a and b counted on from len, at most limit, where limit + 31 bytes can be
// read at both; *smaller tells whether a's first differing byte is the smaller one. Most nodes
// differ within 32 bytes of what the walk already knows, so one branch a step decides them
// (eight-byte words took a second step at a quarter of the nodes), and the side is known from
// the same compares, without reading the bytes again.
static inline unsigned tree_match_wide(const uint8_t *a, const uint8_t *b, unsigned len,
                                       unsigned limit, bool *smaller)
{
#if defined(__SSE2__)
    while (len < limit) {
        __m128i a0 = _mm_loadu_si128((const __m128i *)(a + len));
        __m128i b0 = _mm_loadu_si128((const __m128i *)(b + len));
        __m128i a1 = _mm_loadu_si128((const __m128i *)(a + len + 16));
        __m128i b1 = _mm_loadu_si128((const __m128i *)(b + len + 16));
        uint32_t same = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0)) |
                        (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1)) << 16;
        // Where a's byte is the smaller one or equal.
        uint32_t at_most = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a0, b0), a0)) |
                           (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a1, b1), a1))
                               << 16;
        if (same != 0xFFFFFFFFu) {
            unsigned at = (unsigned)__builtin_ctz(~same);
            *smaller = (at_most >> at) & 1;
            len += at;
            return len < limit ? len : limit;
        }
        len += 32;
    }
    *smaller = false;
    return limit;
#else
    len = match_length_wide(a, b, len, limit);
    *smaller = len < limit && a[len] < b[len];
    return len;
#endif
}

// The walk itself, from the root cand, built apart for compares that may read past limit (wide)
// and for those near the end of the input, and for binary data (words): there 83% of the nodes
// differ within eight bytes of what the walk knows, and words decide them for less than the
// 32-byte compare does (3.5% less time for the tree on the binaries of both corpora).
template <bool report, bool wide, bool words>
static inline __attribute__((always_inline)) int
tree_nodes(TreeFinder &f, size_t pos, uint32_t cand, unsigned limit, uint32_t *pairs)
{
    size_t avail = f.size - pos;
    const uint8_t *cur = f.data + pos;
    unsigned best = min_match - 1;
    int count = 0;
    uint32_t *left = &f.son[2 * (pos & history_mask)];
    uint32_t *right = left + 1;
    unsigned left_len = 0, right_len = 0;
    int depth = f.depth;
    // Positions are stored + 1: a candidate is inside the window when it is above this (and
    // 0, the empty tree, never is).
    size_t oldest = pos > window_size ? pos - window_size : 0;
    for (;;) {
        if (cand <= oldest || depth-- <= 0) {
            *left = 0;
            *right = 0;
            break;
        }
        size_t c = cand - 1;
        const uint8_t *m = f.data + c;
        uint32_t *node = &f.son[2 * (c & history_mask)];
        unsigned len = left_len < right_len ? left_len : right_len;
        bool smaller;
        if (wide && !words) {
            len = tree_match_wide(m, cur, len, limit, &smaller);
        } else if (wide) {
            len = match_length_wide(m, cur, len, limit);
            smaller = len < limit && m[len] < cur[len];
        } else {
            len += match_length(m + len, cur + len, limit - len);
            smaller = len < limit && m[len] < cur[len];
        }
        if (len > best) {
            best = len;
            if (report)
                pairs[count++] = (uint32_t)len << 16 | (uint32_t)(pos - c - 1);
        }
        if (len == limit) {
            // pos replaces the node: same suffix as far as the tree orders. The match is the
            // last pair (none before it got this far), and it goes on past limit.
            if (report)
                pairs[count - 1] = (uint32_t)extend_match(m, cur, len, limit, avail) << 16 |
                                   (uint32_t)(pos - c - 1);
            *left = node[0];
            *right = node[1];
            break;
        }
        if (smaller) {
            *left = cand;
            left = node + 1;
            cand = *left;
            left_len = len;
        } else {
            *right = cand;
            right = node;
            cand = *right;
            right_len = len;
        }
    }
    return count;
}

// Puts a match of len bytes at dist (a distance field) before the walk's pairs when it is nearer
// than all of them; those no longer than it go. Returns the new count.
static inline int put_nearest(uint32_t *pairs, int count, unsigned len, uint32_t dist)
{
    if (count > 0 && (pairs[0] & 0xFFFF) <= dist)
        return count;
    int gone = 0;
    while (gone < count && (pairs[gone] >> 16) <= len)
        gone++;
    if (gone == 0) {
        for (int i = count; i > 0; i--)
            pairs[i] = pairs[i - 1];
    } else {
        for (int i = 1; i + gone - 1 < count; i++)
            pairs[i] = pairs[i + gone - 1];
    }
    pairs[0] = (uint32_t)len << 16 | dist;
    return count - gone + 1;
}

// The match with a table's entry c (position + 1, 0 for none), when it is inside the window and
// at least least bytes long, goes before the walk's pairs as put_nearest does. Its length is
// counted up to five: a longer one is in pos's six-byte tree.
static inline int put_near_entry(const TreeFinder &f, size_t pos, uint32_t c, unsigned least,
                                 unsigned limit, uint32_t *pairs, int count)
{
    if (c == 0 || pos - (c - 1) > window_size)
        return count;
    const uint8_t *m = f.data + (c - 1), *cur = f.data + pos;
    unsigned cap = limit < 5 ? limit : 5, len = 0;
    while (len < cap && m[len] == cur[len])
        len++;
    return len < least ? count : put_nearest(pairs, count, len, (uint32_t)(pos - c));
}

// The tree holds the positions of one hash in suffix order, the newest at the root. Inserting
// pos walks from the root toward pos's suffix, splitting the nodes met into those below pos
// (which become its left subtree) and those above (its right subtree). Every node is older than
// its parent, so the walk meets ever greater distances and stops past the window.
// Built for each kind of tree, with and without the matches, each inlined into its caller.
template <bool report, bool six_byte, bool near3 = six_byte, bool words = near3>
static inline __attribute__((always_inline)) int tree_walk(TreeFinder &f, size_t pos,
                                                           uint32_t *pairs)
{
    size_t avail = f.size - pos;
    unsigned limit = avail < f.nice ? (unsigned)avail : f.nice;
    const uint8_t *cur = f.data + pos;
    int count;
    uint32_t three, four;
    uint32_t h = tree_hash<six_byte>(cur, avail, &three, &four);
    // With six-byte trees, the nearest positions that share four bytes, and three (on binary
    // data): looked at after the walk, and only where the tree has no nearer match.
    uint32_t c3 = 0, c4 = 0;
    if (near3) {
        uint32_t h3 = hash_value(three, near3_hash_bits);
        c3 = f.near3[h3];
        f.near3[h3] = (uint32_t)pos + 1;
    }
    if (six_byte && avail >= 4) {
        uint32_t h4 = hash_value(four, near4_hash_bits);
        c4 = f.near4[h4];
        f.near4[h4] = (uint32_t)pos + 1;
    }
    uint32_t cand = f.head[h];
    f.head[h] = (uint32_t)pos + 1;
    // The next position's root and four-byte entry are cache misses more often than not: start
    // loading them now.
    if (avail > min_match) {
        uint32_t three_next, four_next;
        __builtin_prefetch(
            &f.head[tree_hash<six_byte>(cur + 1, avail - 1, &three_next, &four_next)]);
        if (six_byte)
            __builtin_prefetch(&f.near4[hash_value(four_next, near4_hash_bits)]);
    }
    // Away from the end of the input the compares may read past limit.
    if (avail >= (size_t)limit + tree_overread)
        count = tree_nodes<report, true, words>(f, pos, cand, limit, pairs);
    else
        count = tree_nodes<report, false, false>(f, pos, cand, limit, pairs);
    if (report && six_byte)
        count = put_near_entry(f, pos, c4, 4, limit, pairs, count);
    if (report && near3)
        count = put_near_entry(f, pos, c3, min_match, limit, pairs, count);
    return count;
}

int tree_find(TreeFinder &f, size_t pos, uint32_t *pairs)
{
    if (f.six_byte)
        return tree_walk<true, true>(f, pos, pairs);
    return tree_walk<true, false>(f, pos, pairs);
}

void tree_skip(TreeFinder &f, size_t pos)
{
    if (f.six_byte)
        tree_walk<false, true>(f, pos, nullptr);
    else
        tree_walk<false, false>(f, pos, nullptr);
}

template <bool six_byte, bool near3, bool words>
static void collect(TreeFinder &f, size_t from, size_t to, std::vector<uint32_t> &match_start,
                    std::vector<uint32_t> &pairs)
{
    size_t n = to - from;
    match_start.resize(n + 1);
    // The pairs are written in place, with room for the most one position can have.
    size_t used = 0;
    size_t skip_to = from;
    size_t room = pairs.size();
    for (size_t p = from; p < to; p++) {
        match_start[p - from] = (uint32_t)used;
        if (f.size - p < min_match)
            continue;
        if (p < skip_to) {
            tree_walk<false, six_byte, near3, words>(f, p, nullptr);
            continue;
        }
        if (room < used + max_match) {
            pairs.resize(std::max(2 * pairs.size(), used + max_match));
            room = pairs.size();
        }
        uint32_t *found = pairs.data() + used;
        int count = tree_walk<true, six_byte, near3, words>(f, p, found);
        used += (size_t)count;
        if (count > 0 && (found[count - 1] >> 16) >= f.nice)
            skip_to = p + (found[count - 1] >> 16);
    }
    match_start[n] = (uint32_t)used;
}

bool looks_binary(const uint8_t *data, size_t from, size_t to)
{
    size_t binary = 0;
    for (size_t i = from; i < to; i++)
        binary += (uint8_t)(data[i] - 1) >= 0x7F;
    return binary * 8 >= to - from;
}

void tree_collect(TreeFinder &f, size_t from, size_t to, bool three_byte,
                  std::vector<uint32_t> &match_start, std::vector<uint32_t> &pairs)
{
    if (!f.six_byte && three_byte)
        collect<false, false, true>(f, from, to, match_start, pairs);
    else if (!f.six_byte)
        collect<false, false, false>(f, from, to, match_start, pairs);
    else if (three_byte)
        collect<true, true, true>(f, from, to, match_start, pairs);
    else
        collect<true, false, false>(f, from, to, match_start, pairs);
}

} // namespace enc
} // namespace kovpack
