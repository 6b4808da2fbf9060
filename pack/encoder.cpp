// The compressor: the input is parsed segment by segment into literals and matches, each
// segment's symbols are split into blocks where their statistics change, and every block is
// written with codes of its own.
//
// Level 1 finds every useful match with the binary tree and chooses the parse of each block by
// cost, with the costs taken from the block's own statistics and the parse repeated a few
// times, the first pass priced with help from the previous block. Level 2 does the same with a
// shallower search of four-byte trees and one pass. Level 3 is a lazy hash-chain parse.
#include "pack/encoder.h"

#include "pack/encoder_internal.h"
#include "pack/encoder_match.h"

#include <string.h>

#include <algorithm>

namespace kovpack
{

using namespace enc;

namespace
{

struct LevelSettings {
    bool optimal;
    int depth;          // tree depth or chain length
    unsigned nice;      // a match this long is taken without looking further
    int passes;         // cost-based passes per block
    int lazy_max;       // lazy parse: no second look past a match this long
    int segment_passes; // cost-based passes over a whole segment before it is split
    bool six_byte;      // six-byte trees with tables for matches of three to five bytes
    bool carry;         // the previous block's final statistics help price a block's first pass
    int lazy_depth;     // lazy parse: the chain length of the look past a match
};

const LevelSettings level_settings[3] = {
    {true, 48, 128, 3, 0, 1, false, true},
    {true, 12, 56, 1, 0, 0, true, true},
    {false, 20, 258, 0, 64, 0, false, false, 32},
};

const size_t segment_size = 1u << 19;

struct Segment {
    const uint8_t *data;
    size_t start, end;
    std::vector<uint32_t> match_start; // per position: index of its first pair
    std::vector<uint32_t> pairs;
    std::vector<Symbol> syms;
    std::vector<uint32_t> split_counts; // the block splitter's, kept for the next segment
};

// What a match is worth when the lazy parse weighs it against the one at the next position: a
// byte of length against two steps of distance code (each step is an extra bit and a longer
// code).
inline int lazy_score(unsigned len, unsigned dist)
{
    return 2 * (int)len - distance_code(dist);
}

// A match shorter than this is also weighed against one two positions on (not on binary data).
const unsigned two_ahead_max = 32;
// How far that walk goes: it seldom pays further.
const int two_ahead_depth = 4;
// What the second literal costs in lazy_score's units, about.
const int two_ahead_margin = 4;

// The shift for chain_find_longer at pos past a match whose search went last along the chain
// of the bytes at last (a match from pos that ends past the one at hand holds them), or the
// chain of pos itself where those bytes start before it.
inline size_t shift_to(size_t last, size_t pos)
{
    return last > pos ? last - pos : 0;
}

// Lazy parse with the hash chain: a match is taken unless the next position has a longer one
// that is worth more, or except on binary data, the one after that has one that ends later
// still and is worth more than the match and a second literal.
// Returns the number of symbols, which are the first of s.syms.
__attribute__((noinline)) size_t parse_lazy(ChainFinder &f, const LevelSettings &ls, Segment &s,
                                            bool binary)
{
    const uint8_t *data = s.data;
    size_t i = s.start, end = s.end;
    // At most one symbol per byte, written in place: the array only grows.
    if (s.syms.size() < end - i)
        s.syms.resize(end - i);
    Symbol *out = s.syms.data();
    // The settings in locals: the tables' stores could alias them, and each walk would read
    // them again.
    const int depth = ls.depth, lazy_max = ls.lazy_max;
    // On machine code a longer match one or two positions on is seldom there: the look goes
    // half as deep (5% less time there for 0.08% more size), and the second one not at all
    // (it gains nothing there).
    const int lazy_depth = binary ? ls.lazy_depth / 2 : ls.lazy_depth;
    const bool two_ahead = !binary;
    const unsigned nice = ls.nice;
    size_t n = 0;
    unsigned len = 0, dist = 0;
    bool have = false;
    while (i < end) {
        unsigned limit = end - i < max_match ? (unsigned)(end - i) : max_match;
        if (!have) {
            len = 0;
            if (limit >= min_match)
                len = chain_find(f, i, limit, 0, depth, nice, &dist);
        }
        have = false;
        if (len < min_match) {
            out[n++] = literal_symbol(data[i]);
            i++;
            continue;
        }
        size_t next = i + 1;
        if ((int)len < lazy_max && limit > len) {
            // The search for this match went last along the chain of its last three bytes and
            // the one that ended it (a match of three bytes comes from the nearest table: then
            // the walks take the chain of the position itself).
            size_t last = i + len - 3;
            unsigned ndist = 0;
            // A shorter look past a longer match: fewer longer ones are there to find.
            int chain = len >= 8 ? lazy_depth / 2 : lazy_depth;
            unsigned nlen = chain_find_longer(f, next, shift_to(last, next), limit - 1, len, chain,
                                              nice, &ndist);
            chain_insert(f, next);
            next++;
            if (nlen > len && lazy_score(nlen, ndist) > lazy_score(len, dist)) {
                out[n++] = literal_symbol(data[i]);
                i++;
                len = nlen;
                dist = ndist;
                have = true;
                continue;
            }
            if (two_ahead && len < two_ahead_max && limit > len + 2) {
                unsigned fdist = 0;
                unsigned far = chain_find_longer(f, next, shift_to(last, next), limit - 2, len + 1,
                                                 two_ahead_depth, nice, &fdist);
                chain_insert(f, next);
                next++;
                if (far > len + 1 &&
                    lazy_score(far, fdist) > lazy_score(len, dist) + two_ahead_margin) {
                    out[n++] = literal_symbol(data[i]);
                    out[n++] = literal_symbol(data[i + 1]);
                    i += 2;
                    len = far;
                    dist = fdist;
                    have = true;
                    continue;
                }
            }
        }
        out[n++] = match_symbol(len, dist);
        size_t stop = i + len;
        chain_insert_range(f, next, stop);
        i = stop;
    }
    return n;
}

// The longest match at pos within the segment, or 0.
unsigned longest_at(const Segment &s, size_t pos, size_t end, unsigned *dist)
{
    uint32_t a = s.match_start[pos - s.start], b = s.match_start[pos - s.start + 1];
    if (a == b)
        return 0;
    uint32_t pr = s.pairs[b - 1];
    unsigned len = pr >> 16;
    if (len > end - pos)
        len = (unsigned)(end - pos);
    *dist = pr & 0xFFFF;
    if (len < min_match) {
        // The longest pair was cut by the end; an earlier one may still fit.
        return 0;
    }
    return len;
}

// A first parse over the collected matches (longest match, with one step of lazy look-ahead: a
// literal goes first wherever the next position has a longer match). Its statistics price the
// cost-based pass that follows, so it should use short matches about as a good parse does.
void parse_from_matches(Segment &s, size_t from, size_t to, std::vector<Symbol> &out)
{
    size_t i = from;
    while (i < to) {
        unsigned dist = 0, len = longest_at(s, i, to, &dist);
        if (len >= min_match && i + 1 < to) {
            unsigned d2 = 0, l2 = longest_at(s, i + 1, to, &d2);
            if (l2 > len)
                len = 0;
        }
        if (len < min_match) {
            out.push_back(literal_symbol(s.data[i]));
            i++;
        } else {
            out.push_back(match_symbol(len, dist));
            i += len;
        }
    }
}

// A block's parse as counted and coded.
struct Candidate {
    Histogram h;
    BlockPlan plan;
};

struct Parser {
    Candidate cand[2]; // the best parse of a block so far and the one being tried
    std::vector<float> cost;
    std::vector<uint32_t> from; // how the cheapest path reaches a position: length << 16 | distance
    std::vector<Symbol> best, trial; // a block's best parse so far and the one being tried
};

typedef float float4 __attribute__((vector_size(16)));
typedef uint32_t word4 __attribute__((vector_size(16)));

// Offers the lengths of one match (distance field d, priced base plus the length's own cost)
// to the positions they reach, four at a time on vector lanes from len down, until every
// length above prev is offered: this loop is most of the cost-based parse. The lowest group
// may reach lengths at or below prev, which the match holds too, and lengths under min_match,
// which lencost prices out of reach; so no lane needs a mask.
inline void relax_lengths(float *cost, uint32_t *via, float base, const float *lencost, int prev,
                          int len, uint32_t d)
{
    const float4 base4 = {base, base, base, base};
    const word4 step = {4u << 16, 4u << 16, 4u << 16, 4u << 16};
    const uint32_t top = (uint32_t)len << 16 | d;
    const word4 below = {3u << 16, 2u << 16, 1u << 16, 0};
    word4 v = word4{top, top, top, top} - below;
    for (int l = len - 3; l + 3 > prev; l -= 4) {
        float4 t, old;
        word4 old_via;
        memcpy(&t, lencost + l, sizeof t);
        memcpy(&old, cost + l, sizeof old);
        memcpy(&old_via, via + l, sizeof old_via);
        t += base4;
        word4 better = (word4)(t < old);
        word4 c = (word4)old ^ (((word4)t ^ (word4)old) & better);
        word4 nv = old_via ^ ((v ^ old_via) & better);
        memcpy(cost + l, &c, sizeof c);
        memcpy(via + l, &nv, sizeof nv);
        v -= step;
    }
}

// Cheapest parse of [from, to) under the cost model.
void parse_by_cost(Parser &ps, const Segment &s, const CostModel &m, size_t from, size_t to,
                   std::vector<Symbol> &out)
{
    size_t n = to - from;
    ps.cost.assign(n + 1, 3.0e38f);
    ps.from.resize(n + 1);
    float *cost = ps.cost.data();
    uint32_t *via = ps.from.data();
    const uint8_t *data = s.data + from;
    const uint32_t *pairs = s.pairs.data();
    const uint32_t *mstart = s.match_start.data() + (from - s.start);
    // Costs by length; no match is shorter than min_match.
    float lencost[max_match + 1];
    memcpy(lencost, m.litlen + 253, (max_match + 1) * sizeof(float));
    for (unsigned l = 0; l < min_match; l++)
        lencost[l] = __builtin_inff();
    cost[0] = 0;
    // Up to here every match fits whole: a position's matches grow longer one after the other,
    // and each offers the lengths past the one before it.
    size_t roomy = n > max_match ? n - max_match : 0;
    for (size_t i = 0; i < roomy; i++) {
        float c = cost[i];
        float lit = c + m.litlen[data[i]];
        if (lit < cost[i + 1]) {
            cost[i + 1] = lit;
            via[i + 1] = 1u << 16;
        }
        unsigned prev = min_match - 1;
        for (uint32_t j = mstart[i]; j < mstart[i + 1]; j++) {
            unsigned len = pairs[j] >> 16;
            uint32_t d = pairs[j] & 0xFFFF;
            float base = c + m.dist[distance_code(d)];
            relax_lengths(cost + i, via + i, base, lencost, (int)prev, (int)len, d);
            prev = len;
        }
    }
    for (size_t i = roomy; i < n; i++) {
        float c = cost[i];
        float lit = c + m.litlen[data[i]];
        if (lit < cost[i + 1]) {
            cost[i + 1] = lit;
            via[i + 1] = 1u << 16;
        }
        unsigned limit = n - i < max_match ? (unsigned)(n - i) : max_match;
        unsigned prev = min_match - 1;
        for (uint32_t j = mstart[i]; j < mstart[i + 1] && prev < limit; j++) {
            unsigned len = pairs[j] >> 16;
            uint32_t d = pairs[j] & 0xFFFF;
            if (len > limit)
                len = limit;
            float base = c + m.dist[distance_code(d)];
            relax_lengths(cost + i, via + i, base, lencost, (int)prev, (int)len, d);
            if (len > prev)
                prev = len;
        }
    }
    size_t first = out.size();
    for (size_t i = n; i > 0;) {
        unsigned l = via[i] >> 16;
        if (l == 1)
            out.push_back(literal_symbol(data[i - 1]));
        else
            out.push_back(match_symbol(l, via[i] & 0xFFFF));
        i -= l;
    }
    std::reverse(out.begin() + (long)first, out.end());
}

// The statistics of the last block written, for the next block's first pass.
struct Carry {
    bool have;
    Histogram h;
};

// Adds the carried statistics to a block's first-parse statistics, scaled to the same number
// of literal/length symbols: a first parse taken from the longest matches prices literals and
// short matches badly, and the neighbouring block's final parse corrects much of that.
void blend_carry(Histogram &h, const Carry &carry)
{
    uint64_t own = 0, carried = 0;
    for (int i = 0; i < litlen_symbols; i++) {
        own += h.litlen[i];
        carried += carry.h.litlen[i];
    }
    if (carried == 0)
        return;
    for (int i = 0; i < litlen_symbols; i++)
        h.litlen[i] += (uint32_t)(carry.h.litlen[i] * own / carried);
    for (int k = 0; k < distance_symbols; k++)
        h.dist[k] += (uint32_t)(carry.h.dist[k] * own / carried);
}

bool has_matches(const Histogram &h)
{
    for (int k = 0; k < distance_symbols; k++)
        if (h.dist[k] != 0)
            return true;
    return false;
}

// Binary data is parsed in pieces of this many bytes, each priced by the parse before it.
const size_t binary_piece = 1u << 16;

// The segment parsed by cost in one pass, priced first by the statistics before it (h, which
// has matches). Text keeps those prices for the whole segment. The statistics of binary data
// change from block to block, so each piece is priced by the parse of the piece before, with
// the older statistics at half weight; a piece without matches leaves the prices as they were.
void parse_priced_ahead(Parser &ps, Segment &s, Histogram h, bool binary)
{
    size_t step = binary ? binary_piece : s.end - s.start;
    for (size_t a = s.start; a < s.end; a += step) {
        size_t b = std::min(s.end, a + step);
        CostModel m;
        cost_model_from_histogram(m, h);
        size_t first = s.syms.size();
        parse_by_cost(ps, s, m, a, b, s.syms);
        if (b == s.end)
            break;
        Histogram next;
        histogram_clear(next);
        histogram_add(next, s.syms.data() + first, s.syms.size() - first);
        if (!has_matches(next))
            continue;
        for (int k = 0; k < litlen_symbols; k++)
            next.litlen[k] += h.litlen[k] / 2;
        for (int k = 0; k < distance_symbols; k++)
            next.dist[k] += h.dist[k] / 2;
        h = next;
    }
}

// Whether the segment [start, end) has so few repeats of four bytes that searching it is not
// worth the time: compressed or random data, where the search would be nearly all of the work
// and find nothing. The positions from `from` on are seen, so that repeats of the bytes before
// start count. The table keeps the newest position of each of 2^bits hashes: a small one sees
// only the nearer repeats, a large one nearly all within the window.
bool few_repeats(const uint8_t *data, size_t from, size_t start, size_t end, int bits)
{
    std::vector<uint32_t> last((size_t)1 << bits, 0); // position - from + 1 per hash
    size_t repeats = 0;
    for (size_t i = from; i + 4 <= end; i++) {
        uint32_t h = hash4(data + i, bits);
        uint32_t c = last[h];
        last[h] = (uint32_t)(i - from) + 1;
        if (i >= start && c != 0 && i - from - (c - 1) <= window_size &&
            memcmp(data + from + c - 1, data + i, 4) == 0 && ++repeats * 256 >= end - start)
            return false; // most data gets here within its first few hundred bytes
    }
    return true;
}

// After a segment that found almost nothing, a quick look at the next one's own bytes is
// enough to pass it by.
bool few_near_repeats(const uint8_t *data, size_t start, size_t end)
{
    return few_repeats(data, start, start, end, 12);
}

// A segment written as plain literals. Returns where its last window starts: that goes into the
// match finder, so that the next segment still finds what repeats across the boundary.
size_t write_literals(Segment &s, BitWriter &w)
{
    size_t n = s.end - s.start;
    s.syms.resize(n);
    Symbol *out = s.syms.data();
    for (size_t i = 0; i < n; i++)
        out[i] = literal_symbol(s.data[s.start + i]);
    write_blocks(w, out, n);
    return s.end - s.start > window_size ? s.end - window_size : s.start;
}

void compress_literals(TreeFinder &f, Segment &s, Carry &carry, BitWriter &w)
{
    size_t tail = write_literals(s, w);
    for (size_t p = tail; p < s.end && f.size - p >= min_match; p++)
        tree_skip(f, p);
    size_t last_block = (s.syms.size() - 1) % max_block_symbols + 1;
    histogram_clear(carry.h);
    histogram_add(carry.h, s.syms.data() + s.syms.size() - last_block, last_block);
    carry.have = true;
}

// The lazy level's segment; returns whether its matches saved almost nothing (under a 256th of
// its bytes). After such a segment, one with few repeats is written as literals unsearched.
// A piece's first segment (first) is judged by its repeats alone, with the window before it:
// compressed data is common, and its search costs more than its coding.
bool compress_lazy(ChainFinder &f, const LevelSettings &ls, Segment &s, bool plain, bool first,
                   BitWriter &w)
{
    // The table for a first segment has about a slot per position it sees, up to 2^15: that
    // keeps most repeats across the window, and a small file does not clear a large table.
    size_t from = s.start > window_size ? s.start - window_size : 0;
    int bits = 10;
    while (bits < 15 && ((size_t)1 << bits) < s.end - from)
        bits++;
    if (first ? few_repeats(s.data, from, s.start, s.end, bits)
              : plain && few_near_repeats(s.data, s.start, s.end)) {
        size_t tail = write_literals(s, w);
        chain_insert_range(f, tail, s.end);
        return true;
    }
    // The second look-ahead makes text 0.1-0.3% smaller, logs 0.5% and word lists 0.8-2%.
    size_t n = parse_lazy(f, ls, s, looks_binary(s.data, s.start, s.end));
    // The splitter counted the blocks already: their codes come from its statistics. Its
    // estimate alone places the cuts, as well as the exact sizes do on a lazy parse's symbols.
    std::vector<Histogram> counts;
    std::vector<size_t> ends = split_blocks(s.syms.data(), n, s.split_counts, &counts, false);
    size_t prev = 0;
    for (size_t b = 0; b < ends.size(); b++) {
        BlockPlan p;
        block_plan(p, counts[b]);
        write_planned_block(w, p, s.syms.data() + prev, ends[b] - prev);
        prev = ends[b];
    }
    return (s.end - s.start - n) * 256 < s.end - s.start;
}

// Returns whether the segment's matches saved almost nothing (under a 256th of its bytes).
bool compress_optimal(TreeFinder &f, const LevelSettings &ls, Segment &s, Parser &ps, Carry &carry,
                      BitWriter &w)
{
    size_t saved = 0; // bytes less in the symbols written than in the segment
    bool binary = looks_binary(s.data, s.start, s.end);
    tree_collect(f, s.start, s.end, binary, s.match_start, s.pairs);
    s.syms.clear();
    int passes = ls.passes;
    if (ls.carry && carry.have && ls.segment_passes == 0 && ls.passes == 1 &&
        has_matches(carry.h)) {
        // The last block's statistics price the segment about as well as its own first parse
        // does, and the blocks are cut where the statistics of the one parse change. Those of
        // a block written as plain literals do not: every match would be priced as never seen.
        parse_priced_ahead(ps, s, carry.h, binary);
        passes = 0;
    } else {
        parse_from_matches(s, s.start, s.end, s.syms);
        // A first cost-based pass over the whole segment, so that the blocks are cut where the
        // statistics of a good parse change.
        for (int pass = 0; pass < ls.segment_passes; pass++) {
            Histogram h;
            histogram_clear(h);
            histogram_add(h, s.syms.data(), s.syms.size());
            CostModel m;
            cost_model_from_histogram(m, h);
            s.syms.clear();
            parse_by_cost(ps, s, m, s.start, s.end, s.syms);
        }
    }
    std::vector<size_t> ends = split_blocks(s.syms.data(), s.syms.size(), s.split_counts);

    std::vector<Symbol> &best = ps.best, &trial = ps.trial;
    size_t sym = 0, pos = s.start;
    for (size_t b = 0; b < ends.size(); b++) {
        size_t block_start = pos;
        const Symbol *first = s.syms.data() + sym;
        size_t count = ends[b] - sym;
        for (; sym < ends[b]; sym++)
            pos += symbol_length(s.syms[sym]);
        // Each candidate parse keeps its statistics and codes, so that the one written is
        // not counted and coded again.
        Candidate *kept = &ps.cand[0], *tried = &ps.cand[1];
        best.assign(first, first + count);
        histogram_clear(kept->h);
        histogram_add(kept->h, first, count);
        block_plan(kept->plan, kept->h);
        // Where matches do not pay (random data), plain literals are the fallback.
        histogram_clear(tried->h);
        for (size_t i = block_start; i < pos; i++)
            tried->h.litlen[s.data[i]]++;
        block_plan(tried->plan, tried->h);
        Histogram h = kept->h;
        bool literal = tried->plan.bits < kept->plan.bits;
        if (literal) {
            std::swap(kept, tried);
            best.clear();
            for (size_t i = block_start; i < pos; i++)
                best.push_back(literal_symbol(s.data[i]));
        }
        if (ls.carry && carry.have)
            blend_carry(h, carry);
        for (int pass = 0; pass < passes; pass++) {
            CostModel m;
            cost_model_from_histogram(m, h);
            trial.clear();
            parse_by_cost(ps, s, m, block_start, pos, trial);
            histogram_clear(tried->h);
            histogram_add(tried->h, trial.data(), trial.size());
            block_plan(tried->plan, tried->h);
            h = tried->h;
            if (tried->plan.bits < kept->plan.bits) {
                std::swap(kept, tried);
                best.swap(trial);
            }
        }
        saved += pos - block_start - best.size();
        if (ls.carry) {
            carry.h = kept->h;
            carry.have = true;
        }
        // A parse of more symbols than a block holds is cut and coded anew.
        if (best.size() <= max_block_symbols)
            write_planned_block(w, kept->plan, best.data(), best.size());
        else
            write_blocks(w, best.data(), best.size());
    }
    return saved * 256 < s.end - s.start;
}

struct Workspace {
    Segment s;
    TreeFinder tree;
    ChainFinder chain;
    Parser ps;
};

} // namespace

std::string compress(const std::string &data, int level, uint64_t *bit_length, size_t history)
{
    std::string out;
    compress_into(data, level, out, bit_length, history);
    return out;
}

void compress_into(const std::string &data, int level, std::string &out, uint64_t *bit_length,
                   size_t history)
{
    if (bit_length)
        *bit_length = 0;
    if (level < 1 || level > 3)
        level = 1;
    const LevelSettings &ls = level_settings[level - 1];
    out.clear();
    if (history > data.size())
        history = data.size();
    if (data.size() == history)
        return;
    size_t expected = (data.size() - history) / 3 + 64;
    if (out.capacity() < expected)
        out.reserve(expected);
    const uint8_t *bytes = (const uint8_t *)data.data();
    BitWriter w;
    bits_start(w, &out);
    // Each thread keeps its working memory from one call to the next, so that the large arrays
    // are not handed back to the system and faulted in again for every piece of an input.
    static thread_local Workspace ws;
    Segment &s = ws.s;
    s.data = bytes;
    TreeFinder &tree = ws.tree;
    ChainFinder &chain = ws.chain;
    Parser &ps = ws.ps;
    Carry carry;
    carry.have = false;
    bool plain = false; // the last segment's matches saved almost nothing
    if (ls.optimal)
        tree_start(tree, bytes, data.size(), ls.depth, ls.nice, ls.six_byte);
    else
        chain_start(chain, bytes, data.size());
    // Only the last window of the history can be reached.
    for (size_t p = history > window_size ? history - window_size : 0;
         p < history && data.size() - p >= min_match; p++) {
        if (ls.optimal)
            tree_skip(tree, p);
        else
            chain_insert(chain, p);
    }
    for (size_t start = history; start < data.size(); start += segment_size) {
        s.start = start;
        s.end = std::min(data.size(), start + segment_size);
        if (ls.optimal) {
            if (plain && few_near_repeats(bytes, s.start, s.end))
                compress_literals(tree, s, carry, w);
            else
                plain = compress_optimal(tree, ls, s, ps, carry, w);
        } else {
            plain = compress_lazy(chain, ls, s, plain, start == history, w);
        }
    }
    if (bit_length)
        *bit_length = bits_written(w);
    bits_finish(w);
}

void garble(std::string &bytes, const std::string &password, uint8_t modifier)
{
    size_t n = password.size();
    if (n == 0)
        return;
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)((uint8_t)bytes[i] ^ (uint8_t)(modifier + (uint8_t)password[i % n]));
}

} // namespace kovpack
