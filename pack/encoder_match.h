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

// A hash, bits wide, of the bytes in v.
inline uint32_t hash_value(uint32_t v, int bits)
{
    return (v * 2654435761u) >> (32 - bits);
}

// The hash of the four bytes at p, bits wide.
inline uint32_t hash4(const uint8_t *p, int bits)
{
    return hash_value((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3],
                      bits);
}

// The chains link positions that share a four-byte hash, so a walk meets few strangers; a
// match of exactly three bytes comes from a table of the newest position per three-byte hash.
const int chain_hash_bits = 16; // a constant: the walk has few registers to spare

struct ChainFinder {
    const uint8_t *data;
    size_t size;
    std::vector<uint32_t> head;  // position + 1 of the newest entry per hash, 0 for none
    std::vector<uint32_t> prev;  // per position + 1 modulo history_size: the older one, + 1
    std::vector<uint32_t> near3; // position + 1 of the newest entry per three-byte hash
};

const int near3_hash_bits = 15;
// A match of three bytes from further back than this (distance field) costs more than its
// literals: the nearest table's entry is not even compared then.
const unsigned near3_max_distance = 4096;

void chain_start(ChainFinder &f, const uint8_t *data, size_t size);

// Four bytes at p as one word, the first in the low byte on every host.
inline uint32_t load_word(const uint8_t *p)
{
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// The chains hash the word of a position's first four bytes; the last three positions of the
// input have only three, and their word has a zero top byte.
inline uint32_t chain_word(const ChainFinder &f, size_t pos)
{
    const uint8_t *p = f.data + pos;
    if (f.size - pos < 4)
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    return load_word(p);
}

// The nearest table's hash of a chain word's first three bytes.
inline uint32_t chain_hash3(uint32_t word)
{
    return hash_value(word << 8, near3_hash_bits);
}

// Adds pos (which must have 3 bytes behind it) to the chains.
inline void chain_insert(ChainFinder &f, size_t pos)
{
    uint32_t v = chain_word(f, pos);
    f.near3[chain_hash3(v)] = (uint32_t)pos + 1;
    uint32_t h = hash_value(v, chain_hash_bits);
    f.prev[(pos + 1) & history_mask] = f.head[h];
    f.head[h] = (uint32_t)pos + 1;
}

// Adds the positions [from, to) that have 3 bytes behind them to the chains, as inside a match
// taken: one loop with the tables at hand, for the most frequent work of the lazy parse.
inline void chain_insert_range(ChainFinder &f, size_t from, size_t to)
{
    size_t last = f.size >= min_match ? f.size - min_match + 1 : 0; // the end of those
    if (to > last)
        to = last;
    const uint8_t *data = f.data;
    uint32_t *head = f.head.data(), *prev = f.prev.data(), *near = f.near3.data();
    size_t whole = f.size - 3; // positions below this have four bytes
    size_t mid = to < whole ? to : whole;
    size_t p = from;
    for (; p < mid; p++) {
        uint32_t v = load_word(data + p);
        near[chain_hash3(v)] = (uint32_t)p + 1;
        uint32_t h = hash_value(v, chain_hash_bits);
        prev[(p + 1) & history_mask] = head[h];
        head[h] = (uint32_t)p + 1;
    }
    for (; p < to; p++)
        chain_insert(f, p);
}

struct TreeFinder {
    const uint8_t *data;
    size_t size;
    int depth;
    unsigned nice;
    bool six_byte;
    std::vector<uint32_t> head;
    std::vector<uint32_t> son; // two children per position modulo history_size, + 1
    // With six-byte trees, the newest position per four-byte hash and per three-byte hash, + 1,
    // for the matches of three to five bytes that the trees do not hold. Empty for three-byte
    // trees.
    std::vector<uint32_t> near3, near4;
};

// six_byte: the trees hold positions that share a six-byte hash, so a walk meets fewer nodes
// (a third of those of four-byte trees differ in their fifth or sixth byte); the nearest match
// of four or five bytes then comes from the four-byte table, and one of three from the
// three-byte table. Otherwise the trees hold positions that share three bytes.
void tree_start(TreeFinder &f, const uint8_t *data, size_t size, int depth, unsigned nice,
                bool six_byte);
// All matches at pos that are longer than every nearer one, as (length << 16 | distance field)
// with increasing lengths; returns their number. With six-byte trees, of the matches under six
// bytes only the nearest of three and of four bytes or more are there. A match that reaches nice
// is extended to the longest possible. Adds pos to the tree.
int tree_find(TreeFinder &f, size_t pos, uint32_t *pairs);
// Adds pos to the tree without reporting matches.
void tree_skip(TreeFinder &f, size_t pos);
// The matches of every position in [from, to) as tree_find gives them, one position's after
// the other in pairs (grown as needed), those of p from match_start[p - from] on. Inside a
// match that reaches nice, the positions only go into the tree. three_byte is for binary data
// (looks_binary): only there is the three-byte table looked up, and the walk compares by words.
void tree_collect(TreeFinder &f, size_t from, size_t to, bool three_byte,
                  std::vector<uint32_t> &match_start, std::vector<uint32_t> &pairs);
// Whether [from, to) looks like machine code or other binary data (an eighth or more of its
// bytes are zeros or 0x80 and above) rather than text. Matches of exactly three bytes pay only
// there: on text they save a few bytes in a thousand for a tenth of the tree's time.
bool looks_binary(const uint8_t *data, size_t from, size_t to);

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

// One walk along a chain: the position's bytes and limits, the candidate at hand and the best
// match so far.
struct ChainWalk {
    const uint8_t *cur;
    size_t pos;
    size_t shift;  // the chain's bytes are this far into a candidate's
    size_t oldest; // positions are stored + 1: a candidate is inside the window above this
    size_t probe;  // a candidate's four bytes that end at floor are at data + cand + probe
    uint32_t cand;
    uint32_t tail; // the position's four bytes that end at floor
    uint32_t word, c3;
    const uint32_t *head;
    unsigned limit, nice, best, floor, found, dist;
    int steps, best_score;
    bool wide;
};

// Starts a walk at pos for a match of at most limit bytes better than best, of at most max_chain
// entries, stopping at nice; adds pos to the chains. Returns whether there is anything to walk.
inline bool walk_start(ChainFinder &f, ChainWalk &w, size_t pos, unsigned limit, unsigned best,
                       int max_chain, unsigned nice)
{
    w.cur = f.data + pos;
    w.pos = pos;
    w.word = chain_word(f, pos);
    uint32_t *near = &f.near3[chain_hash3(w.word)];
    w.c3 = *near;
    *near = (uint32_t)pos + 1;
    uint32_t *head = &f.head[hash_value(w.word, chain_hash_bits)];
    w.cand = *head;
    f.prev[(pos + 1) & history_mask] = w.cand;
    *head = (uint32_t)pos + 1;
    w.head = f.head.data();
    w.shift = 0;
    w.found = 0;
    w.limit = limit;
    w.best = best;
    w.nice = nice > limit ? limit : nice;
    // The chains give matches of four bytes or more; three come from the nearest table.
    w.floor = best < 3 ? 3 : best;
    w.steps = max_chain;
    w.oldest = pos > window_size ? pos - window_size : 0;
    if (w.floor >= limit || max_chain <= 0 || w.cand <= w.oldest)
        return false;
    // Away from the end of the input the compares may read a word past limit.
    w.wide = f.size - pos >= (size_t)limit + 7;
    w.probe = (size_t)w.floor - 4;
    w.tail = load_word(w.cur + w.floor - 3);
    w.best_score = -(1 << 30); // the first longer match is taken whatever its distance
    return true;
}

// Moves the walk onto the chain of the four bytes shift bytes into the position's, from its
// newest entry; the candidates' first four bytes are compared there.
inline void walk_onto_chain(ChainWalk &w, size_t shift)
{
    w.shift = shift;
    size_t q = w.pos + w.shift;
    w.cand = w.head[hash_value(load_word(w.cur + w.shift), chain_hash_bits)];
    // A candidate starts at or after the data and inside the window.
    w.oldest = q > window_size + w.shift ? q - window_size : w.shift;
    w.probe = (size_t)0 - 1 - w.shift;
    w.tail = load_word(w.cur);
}

// Moves the walk onto the chain of the four bytes that end one past floor: every longer match
// holds them, and they are rarer than those the walk began with.
inline void walk_follow_end(ChainWalk &w)
{
    walk_onto_chain(w, w.floor - 3);
}

enum { walk_next, walk_over, walk_moved };

// The candidate at hand shares the four bytes at floor: measures it. Returns whether the walk
// is over (the match reached nice), or moved on to another chain.
inline int walk_measure(ChainWalk &w, const uint8_t *data)
{
    const uint8_t *m = data + (w.cand - 1 - w.shift);
    unsigned len =
        w.wide ? match_length_wide(m, w.cur, 0, w.limit) : match_length(m, w.cur, w.limit);
    // A longer match further back must pay for its longer distance field: each byte is worth
    // about four bits of distance.
    unsigned offset = (unsigned)(w.pos + w.shift + 1 - w.cand);
    int score = 4 * (int)len - distance_code(offset);
    if (len > w.floor && score > w.best_score) {
        w.floor = len;
        w.best_score = score;
        w.found = len;
        w.dist = offset - 1;
        if (len >= w.nice)
            return walk_over;
        walk_follow_end(w);
        return walk_moved;
    }
    return walk_next;
}

// One entry of the walk; returns whether there are more.
inline bool walk_step(ChainWalk &w, const uint8_t *data, const uint32_t *prev)
{
    if (load_word(data + (w.cand + w.probe)) == w.tail) {
        int r = walk_measure(w, data);
        if (r == walk_over)
            return false;
        if (r == walk_moved)
            return --w.steps != 0 && w.cand > w.oldest;
    }
    if (--w.steps == 0)
        return false;
    w.cand = prev[w.cand & history_mask];
    return w.cand > w.oldest;
}

// The walk's match, or the nearest one of three bytes when it found none; sets *dist.
inline unsigned walk_result(const ChainFinder &f, const ChainWalk &w, unsigned *dist)
{
    if (w.found) {
        *dist = w.dist;
        return w.found;
    }
    uint32_t c3 = w.c3;
    if (c3 != 0 && w.best < min_match && w.limit >= min_match && w.pos - c3 <= near3_max_distance &&
        ((load_word(f.data + c3 - 1) ^ w.word) & 0xFFFFFF) == 0) {
        *dist = (unsigned)(w.pos - c3);
        return min_match;
    }
    return 0;
}

// Longest match at pos of more than best (at least 3) bytes and at most limit, as chain_find
// gives it, found on the chain of the four bytes shift bytes into pos's (shift + 4 <= best)
// rather than at pos: every such match holds them. The lazy parse picks the chain that the
// search for the match at hand went along last, that of its last three bytes and the one that
// ended it: they are rarer than those at pos, and that chain's entries are still in the cache.
// Neither pos nor those bytes are added to the chains; positions from pos on are not in them
// yet, so a match from shift bytes back or nearer is missed.
inline unsigned chain_find_longer(ChainFinder &f, size_t pos, size_t shift, unsigned limit,
                                  unsigned best, int max_chain, unsigned nice, unsigned *dist)
{
    if (best >= limit || max_chain <= 0)
        return 0;
    ChainWalk w;
    w.cur = f.data + pos;
    w.pos = pos;
    w.head = f.head.data();
    walk_onto_chain(w, shift);
    w.floor = best;
    if (w.cand <= w.oldest)
        return 0;
    w.found = 0;
    w.dist = 0;
    w.limit = limit;
    w.best = best;
    w.nice = nice > limit ? limit : nice;
    w.steps = max_chain;
    w.wide = f.size - pos >= (size_t)limit + 7;
    w.best_score = -(1 << 30);
    const uint8_t *data = f.data;
    const uint32_t *prev = f.prev.data();
    while (walk_step(w, data, prev)) {
    }
    *dist = w.dist;
    return w.found;
}

// Longest match at pos of at most limit bytes better than best (or 0), walking at most
// max_chain entries and stopping at nice; adds pos to the chains. Sets *dist to the distance
// field of the match. Inline: the lazy parse calls it at most positions.
inline unsigned chain_find(ChainFinder &f, size_t pos, unsigned limit, unsigned best, int max_chain,
                           unsigned nice, unsigned *dist)
{
    ChainWalk w;
    if (walk_start(f, w, pos, limit, best, max_chain, nice)) {
        const uint8_t *data = f.data;
        const uint32_t *prev = f.prev.data();
        while (walk_step(w, data, prev)) {
        }
    }
    return walk_result(f, w, dist);
}

} // namespace enc
} // namespace kovpack

#endif
