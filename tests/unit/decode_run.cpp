// The decoder against a byte-by-byte model of the format on streams that mix everything the
// format allows: literals and matches of every length, overlapping and far distances, sources
// that run over the window's end, blocks that end anywhere, entries that end inside a match.
#include "tests/unit/decode_fixture.h"

#include "decode/decoder.h"
#include "pack/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{

struct Mix {
    const char *name;
    int literal_percent;
    int max_length;   // matches of 3 to this many bytes
    int near_percent; // matches at distances 0 to 15 (they overlap what they write)
    int far_percent;  // matches at distances of 26,000 and more (the oldest bytes)
};

// Tokens for `bytes` bytes of output; every distance lies inside what was written before.
std::vector<Token> tokens_for(const Mix &m, size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Token> tokens;
    size_t out = 0;
    while (out < bytes) {
        int r = (int)(rng() % 100);
        if (out == 0 || r < m.literal_percent) {
            tokens.push_back(lit((int)(rng() % 7 == 0 ? rng() % 256 : 'a' + rng() % 6)));
            out++;
            continue;
        }
        int length = 3 + (int)(rng() % (unsigned)(m.max_length - 2));
        int kind = (int)(rng() % 100);
        size_t d;
        if (kind < m.near_percent)
            d = rng() % 16;
        else if (kind < m.near_percent + m.far_percent)
            d = 26000 + rng() % 624;
        else
            d = rng() % 2048;
        if (d >= out)
            d = out - 1;
        tokens.push_back(match(length, (int)d));
        out += (size_t)length;
    }
    return tokens;
}

// Blocks of irregular sizes, so that block ends fall on every kind of position.
std::string blocks_of(const std::vector<Token> &tokens, unsigned seed)
{
    std::mt19937 rng(seed);
    BitWriter w;
    size_t at = 0;
    while (at < tokens.size()) {
        size_t n = rng() % 3 == 0 ? 1 + rng() % 5 : 1 + rng() % 9000;
        n = std::min(n, tokens.size() - at);
        put_block(w,
                  std::vector<Token>(tokens.begin() + (long)at, tokens.begin() + (long)(at + n)));
        at += n;
    }
    return w.bytes;
}

TEST(DecodeRuns, MixedStreamsMatchTheByteModel)
{
    const Mix mixes[] = {
        {"mostly literals", 85, 12, 10, 5},
        {"short matches, overlapping", 30, 10, 60, 0},
        {"long matches, far back", 20, 256, 10, 50},
        {"every length and distance", 40, 256, 20, 20},
    };
    for (const Mix &m : mixes) {
        for (unsigned seed = 1; seed <= 3; seed++) {
            std::vector<Token> tokens = tokens_for(m, 3 * 26624 + 1000 * seed, seed);
            std::string expected = expand(tokens);
            EntryCase c;
            c.data = blocks_of(tokens, seed + 100);
            c.original_size = (int32_t)expected.size();
            c.file_crc = crc_of(expected);
            EntryOutcome o = run_entry(c);
            EXPECT_EQ(o.console, "OK   \n") << m.name << " seed " << seed;
            EXPECT_TRUE(o.written == expected) << m.name << " seed " << seed;
        }
    }
}

TEST(DecodeRuns, EntryEndsOnTheSymbolThatReachesItsSize)
{
    // A literal, then a match of 200 after 30,000 bytes: the entry may end before, on or in
    // the middle of either; a match that passes the size is cut there, so exactly the
    // entry's size is written and judged.
    std::vector<Token> tokens;
    for (int i = 0; i < 30000; i++)
        tokens.push_back(lit((i * 7 + i / 1000) & 0xFF));
    tokens.push_back(lit('x'));
    tokens.push_back(match(200, 5000));
    tokens.push_back(lit('y'));
    std::string all = expand(tokens);
    BitWriter w;
    put_block(w, tokens);
    const int32_t sizes[] = {29999, 30000, 30001, 30002, 30100, 30201, 30202};
    for (int32_t size : sizes) {
        EntryCase c;
        c.data = w.bytes;
        c.original_size = size;
        c.file_crc = crc_of(all.substr(0, (size_t)size));
        EntryOutcome o = run_entry(c);
        EXPECT_TRUE(o.written == all.substr(0, (size_t)size)) << size;
        EXPECT_EQ(o.console, "OK   \n") << size;
    }
}

TEST(DecodeRuns, NothingBehindASymbolIsTouched)
{
    // Right behind the output position lie the oldest bytes of the window; a match that reaches
    // back 26,623 - g bytes reads the one g bytes ahead. Such matches follow lone literals,
    // pairs of literals and short matches of every overlap, in blocks that end anywhere. A few
    // letters give short codes, so that literals come two to a table entry.
    std::vector<Token> tokens;
    for (int i = 0; i < 27000; i++)
        tokens.push_back(lit('a' + (i * 5 + i / 7) % 8));
    std::vector<std::vector<Token>> before = {{lit('x')}, {lit('y'), lit('z')}};
    for (int length : {3, 7, 8, 9, 15, 16, 17})
        for (int d : {0, 1, 2, 3, 5, 7, 9, 15, 17})
            before.push_back({match(length, d)});
    for (const std::vector<Token> &b : before) {
        for (int g = 0; g < 20; g++) {
            tokens.insert(tokens.end(), b.begin(), b.end());
            tokens.push_back(match(4, 26623 - g));
        }
    }
    std::string expected = expand(tokens);
    for (unsigned seed = 1; seed <= 3; seed++) {
        EntryCase c;
        c.data = blocks_of(tokens, seed);
        c.original_size = (int32_t)expected.size();
        c.file_crc = crc_of(expected);
        EntryOutcome o = run_entry(c);
        EXPECT_EQ(o.console, "OK   \n") << seed;
        EXPECT_TRUE(o.written == expected) << seed;
    }
}

TEST(DecodeRuns, RoundTripsOfTheCompressorOnSkewedData)
{
    // Letters and distance classes of halving frequencies give codes longer than the tables'
    // bits on both codes.
    std::mt19937 rng(5);
    auto geometric = [&rng](int cap) {
        int k = 0;
        while (k < cap && rng() % 2)
            k++;
        return k;
    };
    std::string data;
    while (data.size() < 300000) {
        if (data.size() < 64 || rng() % 10 < 7) {
            data.push_back((char)('a' + geometric(25)));
            continue;
        }
        int c = geometric(14);
        size_t d = ((size_t)1 << c) + rng() % ((size_t)1 << c);
        d = std::min(d, std::min(data.size(), (size_t)26000));
        size_t n = 3 + (size_t)geometric(8) * 9 + rng() % 9;
        for (size_t i = 0; i < n; i++)
            data.push_back(data[data.size() - d]);
    }
    for (int level = 1; level <= 3; level++) {
        EntryCase c;
        c.data = kovpack::compress(data, level);
        c.original_size = (int32_t)data.size();
        c.file_crc = crc_of(data);
        EntryOutcome o = run_entry(c);
        EXPECT_EQ(o.console, "OK   \n") << level;
        EXPECT_TRUE(o.written == data) << level;
        EXPECT_EQ(o.left, 0) << level;
    }
}

// ---- the run against the exact loop -----------------------------------------------------

// The entry decoded twice, with the run and with the exact loop alone: both give the
// expected bytes, the same verdict and leave the stream at the same place; with `progress`,
// also the same progress reports (the bytes done and the stream's place at each full window:
// a display program runs for each).
void expect_run_agrees(const std::string &data, const std::string &expected, const char *what,
                       bool progress = false)
{
    EntryCase c;
    c.data = data;
    c.original_size = (int32_t)expected.size();
    c.file_crc = crc_of(expected);
    c.display_program = progress;
    EntryOutcome fast = run_entry(c);
    decoder_fast_run = 0;
    EntryOutcome exact = run_entry(c);
    decoder_fast_run = 1;
    EXPECT_EQ(exact.console, "OK   \n") << what;
    EXPECT_TRUE(exact.written == expected) << what;
    EXPECT_EQ(fast.console, exact.console) << what;
    EXPECT_TRUE(fast.written == exact.written) << what;
    EXPECT_EQ(fast.position, exact.position) << what;
    EXPECT_EQ(fast.left, exact.left) << what;
    EXPECT_EQ(fast.progress, exact.progress) << what;
}

// Blocks of 1 to 65,536 symbols: single symbols, short runs, long ones and full blocks.
std::string blocks_of_every_size(const std::vector<Token> &tokens, unsigned seed)
{
    std::mt19937 rng(seed);
    BitWriter w;
    size_t at = 0;
    while (at < tokens.size()) {
        size_t n;
        switch (rng() % 6) {
        case 0:
            n = 1 + rng() % 3;
            break;
        case 1:
            n = 65536;
            break;
        case 2:
            n = 1 + rng() % 65536;
            break;
        default:
            n = 1 + rng() % 3000;
        }
        n = std::min(n, tokens.size() - at);
        put_block(w, std::vector<Token>(tokens.begin() + (long)at, tokens.begin() + (long)(at + n)),
                  (int)(n & 0xFFFF));
        at += n;
    }
    return w.bytes;
}

TEST(DecodeRuns, RunAgreesWithTheExactLoopOnEveryDistanceAndLength)
{
    // After a window's worth of literals, one match at every distance (in random order, so
    // that sources start anywhere and many run over the window's end), its length cycling
    // through 3 to 256, now and then a literal or two between them.
    for (unsigned seed = 1; seed <= 2; seed++) {
        std::mt19937 rng(seed);
        std::vector<Token> tokens;
        for (int i = 0; i < KOV_WINDOW_SIZE; i++)
            tokens.push_back(lit((int)(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 4)));
        std::vector<int> distances(KOV_WINDOW_SIZE);
        for (int d = 0; d < KOV_WINDOW_SIZE; d++)
            distances[(size_t)d] = d;
        std::shuffle(distances.begin(), distances.end(), rng);
        int length = 3 + (int)seed;
        for (int d : distances) {
            tokens.push_back(match(length, d));
            length = length == KOV_MAX_MATCH ? KOV_MIN_MATCH : length + 1;
            for (unsigned k = rng() % 4; k < 2; k++)
                tokens.push_back(lit('a' + (int)(rng() % 4)));
        }
        expect_run_agrees(blocks_of_every_size(tokens, seed), expand(tokens),
                          seed == 1 ? "every distance, seed 1" : "every distance, seed 2");
    }
}

// Bytes whose codes run long: symbols and matches of geometric frequencies.
std::string skewed_bytes(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string skewed;
    while (skewed.size() < bytes) {
        size_t k = 0;
        while (k < 40 && rng() % 3)
            k++;
        if (skewed.size() > 300 && rng() % 4 == 0) {
            size_t d = 1 + rng() % std::min(skewed.size(), (size_t)KOV_WINDOW_SIZE);
            for (size_t i = 0; i < 3 + k * 6; i++)
                skewed.push_back(skewed[skewed.size() - d]);
        } else {
            skewed.push_back((char)(k * 6));
        }
    }
    return skewed;
}

TEST(DecodeRuns, RunAgreesWithTheExactLoopOnRandomStreams)
{
    // Small alphabets give literal codes short enough for two to a table entry; wide ones
    // and many match lengths give long codes, which the run looks up exactly.
    const Mix mixes[] = {
        {"few letters, short matches", 70, 8, 30, 10},
        {"every length and distance", 40, 256, 20, 20},
        {"long matches, far back", 15, 256, 10, 60},
    };
    for (const Mix &m : mixes) {
        for (unsigned seed = 11; seed <= 13; seed++) {
            std::vector<Token> tokens = tokens_for(m, 200000 + 7919 * seed, seed);
            expect_run_agrees(blocks_of_every_size(tokens, seed), expand(tokens), m.name, true);
        }
    }
    const std::string skewed = skewed_bytes(400000, 7);
    for (int level = 1; level <= 3; level++)
        expect_run_agrees(kovpack::compress(skewed, level), skewed, "skewed codes");
}

TEST(DecodeRuns, SmallEntriesReadTheExactTablesLikeThePackedOnes)
{
    // Blocks with less than 8 KiB of their entry left decode from the exact tables straight;
    // the reference derives the packed tables for every block. An entry of 20,000 bytes
    // changes over inside. The compressor's codes run past the tables' bits.
    const Mix mixes[] = {
        {"few letters, short matches", 70, 8, 30, 10},
        {"every length and distance", 40, 256, 20, 20},
    };
    // One of 30,000 bytes takes that rest close to the window's end, which it crosses.
    const size_t sizes[] = {1, 37, 700, 3000, 8191, 20000, 30000};
    for (const Mix &m : mixes) {
        for (size_t n : sizes) {
            std::vector<Token> tokens = tokens_for(m, n, (unsigned)n);
            std::string what = std::string(m.name) + ", " + std::to_string(n) + " bytes";
            expect_run_agrees(blocks_of_every_size(tokens, (unsigned)n), expand(tokens),
                              what.c_str(), n > KOV_WINDOW_SIZE);
        }
    }
    // Short blocks with Huffman codes: the rest of 8 KiB starts well before the window's end,
    // and the exact loop takes over there. Literals of which some come once or twice a block
    // have codes longer than the small blocks' table, which the exact lookup follows.
    std::mt19937 rng(5);
    std::vector<Token> rare;
    while (rare.size() < KOV_WINDOW_SIZE + 1500) {
        unsigned r = rng() % 10;
        rare.push_back(lit((int)(r < 6 ? 'a' : r < 9 ? 'b' + rng() % 16 : rng() % 256)));
    }
    struct EdgeCase {
        std::string name;
        std::vector<Token> tokens;
        size_t block; // symbols a block
    };
    std::vector<EdgeCase> edge_cases = {{"rare literals", rare, 3000}};
    for (const Mix &m : mixes)
        edge_cases.push_back({m.name, tokens_for(m, KOV_WINDOW_SIZE + 1500, 9), 100});
    for (const EdgeCase &c : edge_cases) {
        BitWriter w;
        for (size_t at = 0; at < c.tokens.size(); at += c.block) {
            size_t end = std::min(at + c.block, c.tokens.size());
            put_block(w,
                      std::vector<Token>(c.tokens.begin() + (long)at, c.tokens.begin() + (long)end),
                      -1, true);
        }
        expect_run_agrees(w.bytes, expand(c.tokens), c.name.c_str(), true);
    }
    // Matches that reach back before the entry's start read the window's older part (zeros in
    // a new run); those from its last bytes run over its end into the entry's first ones.
    std::vector<Token> back;
    for (char c : std::string("older"))
        back.push_back(lit(c));
    int out = 5;
    for (int past : {0, 2, 31, 300, 4000}) {
        int length = 7 + past % 60;
        back.push_back(match(length, out + past));
        back.push_back(lit('!'));
        out += length + 1;
    }
    back.push_back(match(KOV_MAX_MATCH, KOV_WINDOW_SIZE - 1));
    const std::string zeros(KOV_WINDOW_SIZE, '\0');
    for (unsigned seed = 1; seed <= 3; seed++)
        expect_run_agrees(blocks_of_every_size(back, seed),
                          expand(back, zeros).substr(zeros.size()),
                          "sources before the entry's start");
    const std::string skewed = skewed_bytes(20000, 3);
    for (size_t n : {300u, 3000u, 8000u, 20000u}) {
        for (int level = 1; level <= 3; level++) {
            std::string data = skewed.substr(0, n);
            std::string what = "skewed codes, " + std::to_string(n) + " bytes";
            expect_run_agrees(kovpack::compress(data, level), data, what.c_str());
        }
    }
}

} // namespace
