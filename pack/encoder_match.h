// Match finders over the whole input, with memory bounded by the window: a hash chain for the
// fast levels and a binary tree (all best matches at every position) for cost-based parsing.
// Both are fed every position in increasing order.
#ifndef KOV_PACK_ENCODER_MATCH_H
#define KOV_PACK_ENCODER_MATCH_H

#include "pack/encoder_internal.h"

namespace kovpack
{
namespace enc
{

const unsigned history_size = 32768; // a power of two above the window
const unsigned history_mask = history_size - 1;

// Hashes of the three or four bytes at p, bits wide.
inline uint32_t hash3(const uint8_t *p, int bits)
{
    uint32_t v = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    return (v * 2654435761u) >> (32 - bits);
}

inline uint32_t hash4(const uint8_t *p, int bits)
{
    uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return (v * 2654435761u) >> (32 - bits);
}

// The chains link positions that share a four-byte hash, so a walk meets few strangers; a
// match of exactly three bytes comes from a table of the newest position per three-byte hash.
struct ChainFinder {
    const uint8_t *data;
    size_t size;
    int hash_bits;
    std::vector<uint32_t> head;  // position + 1 of the newest entry per hash, 0 for none
    std::vector<uint32_t> prev;  // per position modulo history_size: the older one, + 1
    std::vector<uint32_t> near3; // position + 1 of the newest entry per three-byte hash
};

const int near3_hash_bits = 15;

void chain_start(ChainFinder &f, const uint8_t *data, size_t size, int hash_bits);

// The chain a position goes into; the last three positions of the input have only three bytes.
inline uint32_t chain_hash(const ChainFinder &f, size_t pos)
{
    if (f.size - pos < 4)
        return hash3(f.data + pos, f.hash_bits);
    return hash4(f.data + pos, f.hash_bits);
}

// Adds pos (which must have 3 bytes behind it) to the chains.
inline void chain_insert(ChainFinder &f, size_t pos)
{
    f.near3[hash3(f.data + pos, near3_hash_bits)] = (uint32_t)pos + 1;
    uint32_t h = chain_hash(f, pos);
    f.prev[pos & history_mask] = f.head[h];
    f.head[h] = (uint32_t)pos + 1;
}

struct TreeFinder {
    const uint8_t *data;
    size_t size;
    int depth;
    unsigned nice;
    std::vector<uint32_t> head;
    std::vector<uint32_t> son; // two children per position modulo history_size, + 1
    // With four-byte trees: the newest position per three-byte hash, + 1, for the matches of
    // three bytes that the trees no longer hold. Empty for three-byte trees.
    std::vector<uint32_t> near3;
};

// four_byte: the trees hold positions that share a four-byte hash, so a shallow walk meets
// fewer strangers; matches of exactly three bytes then come from the nearest-position table.
void tree_start(TreeFinder &f, const uint8_t *data, size_t size, int depth, unsigned nice,
                bool four_byte);
// All matches at pos that are longer than every nearer one, as (length << 16 | distance field)
// with increasing lengths; returns their number. A match that reaches nice is extended to the
// longest possible. Adds pos to the tree.
int tree_find(TreeFinder &f, size_t pos, uint32_t *pairs);
// Adds pos to the tree without reporting matches.
void tree_skip(TreeFinder &f, size_t pos);
// The matches of every position in [from, to) as tree_find gives them, one position's after
// the other in pairs (grown as needed), those of p from match_start[p - from] on. Inside a
// match that reaches nice, the positions only go into the tree.
void tree_collect(TreeFinder &f, size_t from, size_t to, std::vector<uint32_t> &match_start,
                  std::vector<uint32_t> &pairs);

// Length of the common prefix of a and b, at most limit.
inline unsigned match_length(const uint8_t *a, const uint8_t *b, unsigned limit)
{
    unsigned len = 0;
    while (len + 8 <= limit) {
        uint64_t x, y;
        __builtin_memcpy(&x, a + len, 8);
        __builtin_memcpy(&y, b + len, 8);
        uint64_t diff = x ^ y;
        if (diff)
            return len + (unsigned)(__builtin_ctzll(diff) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len])
        len++;
    return len;
}

// The common prefix as above, counted on from len, where at least limit + 7 bytes can be read
// at a and b: whole words to the end, with no byte-wise tail.
inline unsigned match_length_wide(const uint8_t *a, const uint8_t *b, unsigned len, unsigned limit)
{
    while (len < limit) {
        uint64_t x, y;
        __builtin_memcpy(&x, a + len, 8);
        __builtin_memcpy(&y, b + len, 8);
        uint64_t diff = x ^ y;
        if (diff) {
            len += (unsigned)(__builtin_ctzll(diff) >> 3);
            return len < limit ? len : limit;
        }
        len += 8;
    }
    return limit;
}

// Longest match at pos of at most limit bytes better than best (or 0), walking at most
// max_chain entries and stopping at nice; adds pos to the chains. Sets *dist to the distance
// field of the match. Inline: the lazy parse calls it at most positions.
inline unsigned chain_find(ChainFinder &f, size_t pos, unsigned limit, unsigned best, int max_chain,
                           unsigned nice, unsigned *dist)
{
    const uint8_t *cur = f.data + pos;
    uint32_t *near = &f.near3[hash3(cur, near3_hash_bits)];
    uint32_t c3 = *near;
    *near = (uint32_t)pos + 1;
    uint32_t h = chain_hash(f, pos);
    uint32_t cand = f.head[h];
    f.prev[pos & history_mask] = cand;
    f.head[h] = (uint32_t)pos + 1;
    unsigned found = 0;
    int best_score = 0;
    if (best < min_match - 1)
        best = min_match - 1;
    if (nice > limit)
        nice = limit;
    // Away from the end of the input the compares may read a word past limit.
    bool wide = f.size - pos >= (size_t)limit + 7;
    // Positions are stored + 1: a candidate is inside the window when it is above this.
    size_t oldest = pos > window_size ? pos - window_size : 0;
    while (cand > oldest && max_chain-- > 0 && best < limit) {
        size_t c = cand - 1;
        size_t offset = pos - c;
        const uint8_t *m = f.data + c;
        if (m[best] == cur[best] && m[0] == cur[0]) {
            unsigned len = wide ? match_length_wide(m, cur, 0, limit) : match_length(m, cur, limit);
            // A longer match further back must pay for its longer distance field: each byte
            // is worth about four bits of distance.
            int score = 4 * (int)len - distance_code((unsigned)offset);
            if (len > best && (found == 0 || score > best_score)) {
                best = len;
                best_score = score;
                found = len;
                *dist = (unsigned)offset - 1;
                if (len >= nice)
                    break;
            }
        }
        cand = f.prev[c & history_mask];
    }
    if (found == 0 && c3 != 0 && best < min_match && limit >= min_match &&
        pos - (c3 - 1) <= window_size) {
        const uint8_t *m = f.data + (c3 - 1);
        if (m[0] == cur[0] && m[1] == cur[1] && m[2] == cur[2]) {
            found = min_match;
            *dist = (unsigned)(pos - c3);
        }
    }
    return found;
}

} // namespace enc
} // namespace kovpack

#endif
