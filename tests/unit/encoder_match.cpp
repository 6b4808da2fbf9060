// The match finders against a brute-force search. The binary tree: every pair it reports is a
// real match, pairs grow in length and distance, and with a deep enough walk it finds the
// nearest match of three bytes and the longest match there is (with six-byte trees, the longest
// of six bytes or more, else the nearest of four or more). The hash chain: its match is
// real, one is found wherever four bytes repeat within the window, and no longer one it can see
// is worth more by the walk's own measure; the search for a match longer than one at hand
// finds one wherever there is one it can see.
#include "pack/encoder_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kovpack::enc;

namespace
{

// A small alphabet, so that short repeats are common and long ones occur too.
std::string fixture(size_t n, uint32_t seed, unsigned letters = 4)
{
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        if ((x >> 28) < 3 && s.size() > 300) {
            // Copy an earlier stretch, sometimes longer than the nice length.
            size_t len = 4 + ((x >> 8) % 90);
            size_t from = (x >> 4) % (s.size() - 1);
            for (size_t i = 0; i < len && s.size() < n; i++)
                s.push_back(s[from + i]);
        } else {
            s.push_back("abcdefgh"[(x >> 16) % letters]);
        }
    }
    return s;
}

TEST(EncoderMatch, TreePairsAgreeWithBruteForce)
{
    // Long enough that the window slides: matches must stop at 26,624 bytes back.
    std::string text = fixture(34000, 11);
    // A string seen once and again just out of reach: no match may be found for it.
    text.replace(2365, 3, "xyz");
    text.replace(29000, 3, "xyz");
    const uint8_t *data = (const uint8_t *)text.data();
    const size_t n = text.size();
    const unsigned nice = 48;
    for (bool six_byte : {false, true}) {
        SCOPED_TRACE(six_byte ? "six-byte trees" : "three-byte trees");
        TreeFinder f;
        tree_start(f, data, n, 100000, nice, six_byte);
        uint32_t pairs[max_match];
        for (size_t pos = 0; pos + min_match <= n; pos++) {
            int count = tree_find(f, pos, pairs);
            // The brute force is slow: every position is fed, a sample (and the end) checked.
            if (pos % 29 != 0 && pos + 8 < n)
                continue;
            size_t avail = n - pos;
            unsigned cap = avail < max_match ? (unsigned)avail : max_match;
            unsigned longest = 0, at4 = 0; // at4: the length of the nearest of four bytes or more
            size_t nearest = 0;            // distance of the nearest match of three bytes or more
            for (size_t back = 1; back <= window_size && back <= pos; back++) {
                unsigned len = match_length(data + pos - back, data + pos, cap);
                if (len >= min_match && nearest == 0)
                    nearest = back;
                if (len >= 4 && at4 == 0)
                    at4 = len;
                if (len > longest)
                    longest = len;
            }
            unsigned prev_len = 0, prev_dist = 0;
            for (int i = 0; i < count; i++) {
                unsigned len = pairs[i] >> 16, dist = pairs[i] & 0xFFFF;
                ASSERT_LE(dist, max_distance) << "at " << pos;
                ASSERT_LE(dist + 1, pos) << "at " << pos;
                ASSERT_GE(len, min_match) << "at " << pos;
                ASSERT_LE(len, cap) << "at " << pos;
                // A real match of exactly that length (or the end of the input).
                ASSERT_EQ(match_length(data + pos - dist - 1, data + pos, cap), len)
                    << "at " << pos;
                if (i > 0) {
                    ASSERT_GT(len, prev_len) << "at " << pos;
                    ASSERT_GT(dist, prev_dist) << "at " << pos;
                }
                prev_len = len;
                prev_dist = dist;
            }
            if (longest < min_match) {
                ASSERT_EQ(count, 0) << "at " << pos;
                continue;
            }
            ASSERT_GT(count, 0) << "at " << pos;
            EXPECT_EQ(pairs[0] & 0xFFFF, nearest - 1) << "at " << pos;
            // Past nice the finder takes the first match that gets there, extended. Six-byte
            // trees hold the matches of six bytes or more; of the shorter ones only the nearest
            // of three bytes and of four are found.
            unsigned got = pairs[count - 1] >> 16;
            unsigned want = six_byte && longest < 6 ? (at4 != 0 ? at4 : min_match) : longest;
            EXPECT_EQ(got < nice ? got : nice, want < nice ? want : nice) << "at " << pos;
        }
    }
}

// The same kind of input in the bytes of machine code: zeros and bytes of 0x80 or more.
std::string binary_fixture(size_t n, uint32_t seed)
{
    std::string s = fixture(n, seed);
    for (char &c : s)
        c = (char)"\x00\x81\xC3\xFF"[c - 'a'];
    return s;
}

// Text with a byte of 0x80 or more where a 'd' follows a 'd' (one in sixteen, as accents in
// text), so that it still does not look binary.
std::string accented_fixture(size_t n, uint32_t seed)
{
    std::string s = fixture(n, seed);
    for (size_t i = n - 1; i > 0; i--)
        if (s[i] == 'd' && s[i - 1] == 'd')
            s[i] = '\xE9';
    return s;
}

// Accented text whose part from cut on has a quarter of its bytes (in blocks of 16) turned into
// those of machine code: that part looks binary, and most of it still repeats the text before.
std::string mixed_fixture(size_t n, size_t cut, uint32_t seed)
{
    std::string s = accented_fixture(n, seed);
    for (size_t i = cut; i < n; i++)
        if (i / 16 % 4 == 3)
            s[i] = "\x00\x81\xC3\xFF"[s[i] & 3];
    return s;
}

TEST(EncoderMatch, CollectedPairsAgreeWithBruteForce)
{
    // Two ranges, as two segments: the second still finds matches in the first. A binary range
    // has a table of three-byte matches behind its six-byte trees, and its walks compare
    // otherwise than a text range's: the trees must agree on the order of the bytes.
    const size_t cut = 20000;
    struct Case {
        const char *name;
        std::string text;
        bool binary[2]; // of each range
    } cases[] = {
        {"text", fixture(34000, 13), {false, false}},
        // Many more strings of six bytes than a tree hash tells apart: a tree also holds
        // positions that share only four or five bytes, farther than the nearest such match.
        {"text of eight letters", fixture(34000, 16, 8), {false, false}},
        {"binary", binary_fixture(34000, 14), {true, true}},
        {"accented text, then binary", mixed_fixture(34000, cut, 15), {false, true}},
    };
    const unsigned nice = 48;
    for (const Case &c : cases)
        for (bool six_byte : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(six_byte ? "six-byte trees" : "three-byte trees");
            // Exactly as long as the input, so that a compare reading past its end is caught.
            const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
            const uint8_t *data = bytes.data();
            const size_t n = bytes.size();
            TreeFinder f;
            tree_start(f, data, n, 100000, nice, six_byte);
            std::vector<uint32_t> starts, pairs;
            std::vector<uint32_t> all_starts, all_pairs;
            for (size_t from : {(size_t)0, cut}) {
                size_t to = from == 0 ? cut : n;
                bool binary = c.binary[from == cut];
                ASSERT_EQ(looks_binary(data, from, to), binary);
                tree_collect(f, from, to, binary, starts, pairs);
                ASSERT_EQ(starts.size(), to - from + 1);
                for (size_t i = 0; i < to - from; i++)
                    all_starts.push_back((uint32_t)all_pairs.size() + starts[i]);
                all_pairs.insert(all_pairs.end(), pairs.begin(), pairs.begin() + starts[to - from]);
            }
            all_starts.push_back((uint32_t)all_pairs.size());
            size_t skip_to = 0;
            for (size_t pos = 0; pos < n; pos++) {
                const uint32_t *found = all_pairs.data() + all_starts[pos];
                int count = (int)(all_starts[pos + 1] - all_starts[pos]);
                if (pos == cut)
                    skip_to = 0; // each range starts with a search
                if (pos < skip_to) {
                    // Inside a match that reached nice: the position only went into the tree.
                    ASSERT_EQ(count, 0) << "at " << pos;
                    continue;
                }
                if (count > 0 && (found[count - 1] >> 16) >= nice)
                    skip_to = pos + (found[count - 1] >> 16);
                size_t avail = n - pos;
                unsigned cap = avail < max_match ? (unsigned)avail : max_match;
                // Every position's pairs are real, and grow in length and distance.
                size_t got4 = 0; // the nearest reported match of four bytes or more
                for (int i = 0; i < count; i++) {
                    unsigned len = found[i] >> 16, dist = found[i] & 0xFFFF;
                    ASSERT_LE(dist + 1, pos) << "at " << pos;
                    ASSERT_LE(dist, max_distance) << "at " << pos;
                    ASSERT_EQ(match_length(data + pos - dist - 1, data + pos, cap), len)
                        << "at " << pos;
                    if (i > 0) {
                        ASSERT_GT(len, found[i - 1] >> 16) << "at " << pos;
                        ASSERT_GT(dist, found[i - 1] & 0xFFFF) << "at " << pos;
                    }
                    if (len >= 4 && got4 == 0)
                        got4 = dist + 1;
                }
                // The brute force is slow: a sample (and the end) is checked against it.
                if (pos % 17 != 0 && pos + 8 < n)
                    continue;
                unsigned longest = 0, at4 = 0;
                size_t nearest3 = 0, nearest4 = 0;
                for (size_t back = 1; back <= window_size && back <= pos; back++) {
                    unsigned len = match_length(data + pos - back, data + pos, cap);
                    if (len >= min_match && nearest3 == 0)
                        nearest3 = back;
                    if (len >= 4 && nearest4 == 0) {
                        nearest4 = back;
                        at4 = len;
                    }
                    if (len > longest)
                        longest = len;
                }
                EXPECT_EQ(got4, nearest4) << "at " << pos;
                // Three-byte trees hold the matches of three bytes themselves, six-byte trees
                // the table that only binary ranges fill (in the mixed case, from the cut on:
                // what it should hold there is not checked).
                if ((!six_byte || (c.binary[0] && c.binary[1])) && nearest3 != 0) {
                    ASSERT_GT(count, 0) << "at " << pos;
                    EXPECT_EQ((found[0] & 0xFFFF) + 1, nearest3) << "at " << pos;
                }
                if (longest >= 4) {
                    // Under six bytes, six-byte trees find only the nearest match of four bytes
                    // or more (and of three).
                    ASSERT_GT(count, 0) << "at " << pos;
                    unsigned top = found[count - 1] >> 16;
                    unsigned want = six_byte && longest < 6 ? at4 : longest;
                    EXPECT_EQ(top < nice ? top : nice, want < nice ? want : nice) << "at " << pos;
                }
            }
        }
}

// What the chain walk weighs a match by: four bits of distance per byte of length.
int walk_worth(unsigned len, size_t distance)
{
    return 4 * (int)len - distance_code((unsigned)distance);
}

TEST(EncoderMatch, ChainMatchesAreRealAndFoundWhereTheyExist)
{
    std::string text = fixture(34000, 12);
    // Matches of three bytes only: one out of the window, one too far back to pay, one near.
    text.replace(2365, 3, "xyz");
    text.replace(29000, 3, "xyz");
    text.replace(9000, 4, "jkmw");
    text.replace(13800, 4, "jkmu");
    text.replace(20000, 4, "qzvw");
    text.replace(23000, 4, "qzvu");
    const uint8_t *data = (const uint8_t *)text.data();
    const size_t n = text.size();
    ChainFinder f;
    chain_start(f, data, n);
    for (size_t pos = 0; pos + min_match <= n; pos++) {
        size_t avail = n - pos;
        unsigned cap = avail < max_match ? (unsigned)avail : max_match;
        unsigned dist = 0;
        // Positions are added by a search or, as inside a match taken, without one.
        if (pos % 23 != 0 && pos + 8 < n) {
            if (pos % 2)
                chain_insert(f, pos);
            else
                chain_find(f, pos, cap, 0, 8, max_match, &dist);
            continue;
        }
        // The chains hold every position of a four-byte hash: an unbounded walk misses none.
        unsigned len = chain_find(f, pos, cap, 0, 1 << 30, max_match, &dist);
        unsigned longest = 0;
        for (size_t back = 1; back <= window_size && back <= pos; back++) {
            unsigned l = match_length(data + pos - back, data + pos, cap);
            if (l > longest)
                longest = l;
            // Nor does it pass by a longer match that is worth more by its own measure, but
            // for one so near that it ends in bytes not yet added.
            if (len >= 4 && l > len && back > len - 3) {
                EXPECT_LE(walk_worth(l, back), walk_worth(len, dist + 1))
                    << "at " << pos << " back " << back;
            }
        }
        if (len > 0) {
            ASSERT_GE(len, min_match) << "at " << pos;
            ASSERT_LE(dist, max_distance) << "at " << pos;
            ASSERT_LE(dist + 1, pos) << "at " << pos;
            ASSERT_EQ(match_length(data + pos - dist - 1, data + pos, cap), len) << "at " << pos;
        }
        if (longest < min_match) {
            EXPECT_EQ(len, 0u) << "at " << pos;
        } else if (longest >= 4) {
            EXPECT_GE(len, 4u) << "at " << pos;
        }
        if (len == min_match) {
            EXPECT_LE(dist, near3_max_distance) << "at " << pos;
        }
        if (pos == 13800 || pos == 29000) {
            EXPECT_EQ(len, 0u) << "at " << pos;
        }
        if (pos == 23000) {
            EXPECT_EQ(len, min_match);
            EXPECT_EQ(dist, 2999u);
        }
    }
}

TEST(EncoderMatch, ChainLongerMatchesAreRealAndFoundWhereTheyExist)
{
    std::string text = fixture(34000, 13);
    const uint8_t *data = (const uint8_t *)text.data();
    const size_t n = text.size();
    // The lengths already at hand, from three up to longer than most repeats of the fixture,
    // and how far into the position the chain walked begins: the lazy parse's choices (the
    // last three bytes of the match at hand and the one that ended it, from one or two
    // positions on), the position's own chain, and one in between.
    struct Case {
        unsigned best, shift;
    };
    const Case cases[] = {{3, 0}, {4, 0}, {5, 1},   {5, 0},  {9, 5},
                          {9, 4}, {9, 2}, {40, 36}, {40, 13}};
    const int count = (int)(sizeof cases / sizeof cases[0]);
    ChainFinder f;
    chain_start(f, data, n);
    for (size_t pos = 0; pos + min_match <= n; pos++) {
        if (pos % 37 == 0 || pos + 8 >= n) {
            size_t avail = n - pos;
            unsigned cap = avail < max_match ? (unsigned)avail : max_match;
            // The longest match of all, and the longest one from further back than a walk from
            // those four bytes can reach before pos (nearer ones hold them at or past pos, where
            // nothing is in the chains yet).
            unsigned longest = 0, seen[count] = {};
            std::vector<unsigned> lengths(pos + 1, 0); // by distance
            for (size_t back = 1; back <= window_size && back <= pos; back++) {
                unsigned l = match_length(data + pos - back, data + pos, cap);
                lengths[back] = l;
                if (l > longest)
                    longest = l;
                for (int k = 0; k < count; k++)
                    if (back > cases[k].shift && l > seen[k])
                        seen[k] = l;
            }
            for (int k = 0; k < count; k++) {
                unsigned best = cases[k].best, dist = 0;
                unsigned len =
                    chain_find_longer(f, pos, cases[k].shift, cap, best, 1 << 30, max_match, &dist);
                SCOPED_TRACE(testing::Message()
                             << "at " << pos << " past " << best << " from " << cases[k].shift);
                if (len > 0) {
                    ASSERT_GT(len, best);
                    ASSERT_LE(len, cap);
                    ASSERT_LE(dist, max_distance);
                    ASSERT_LE(dist + 1, pos);
                    ASSERT_EQ(match_length(data + pos - dist - 1, data + pos, cap), len);
                    // No longer match it can see is worth more.
                    for (size_t back = len - 2; back < lengths.size(); back++) {
                        if (lengths[back] > len) {
                            EXPECT_LE(walk_worth(lengths[back], back), walk_worth(len, dist + 1))
                                << "back " << back;
                        }
                    }
                }
                if (longest <= best) {
                    EXPECT_EQ(len, 0u);
                } else if (seen[k] > best) {
                    EXPECT_GT(len, best);
                }
            }
        }
        chain_insert(f, pos);
    }
}

} // namespace
