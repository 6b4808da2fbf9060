// The compressor checked against a plain decoder of the format: every level restores every
// kind of input exactly, with codes of at most 16 bits, distances inside the window, and no
// byte of the stream left unread.
#include "pack/encoder.h"
#include "pack/encoder_internal.h"
#include "tests/support/encoder_reference.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace
{

std::string random_bytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 23);
    }
    return s;
}

// Words drawn with skewed frequencies, with line breaks: compresses like prose.
std::string text_bytes(size_t n, uint32_t seed)
{
    static const char *words[] = {"the",   "of",     "and",   "archive", "entry", "window",
                                  "code",  "length", "bytes", "match",   "a",     "to",
                                  "block", "header", "data",  "stream",  "in",    "is"};
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = (seed >> 16) % 171;
        unsigned w = 0;
        while (r >= 18 - w && w < 17) {
            r -= 18 - w;
            w++;
        }
        s += words[w];
        s += ((seed >> 8) % 11 == 0) ? "\n" : " ";
    }
    s.resize(n);
    return s;
}

// Little-endian words as machine code and tables have them: small numbers, copies of recent
// words and runs, and noise.
std::string binary_bytes(size_t n, uint32_t seed)
{
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        unsigned kind = (seed >> 16) % 8;
        if (kind < 4) {
            uint32_t v = (seed >> 8) % 200;
            s.append((const char *)&v, 4);
        } else if (kind < 7 && s.size() >= 8192) {
            size_t back = 4 * (1 + (seed >> 4) % 2000), len = 4 * (1 + (seed >> 24) % 16);
            s.append(s, s.size() - back, std::min(len, back));
        } else {
            s.append((const char *)&seed, 4);
        }
    }
    s.resize(n);
    return s;
}

std::string file_bytes(const char *path, size_t max)
{
    std::string s;
    FILE *f = fopen(path, "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t got;
    while (s.size() < max && (got = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, got);
    fclose(f);
    if (s.size() > max)
        s.resize(max);
    return s;
}

struct Case {
    const char *name;
    std::string data;
    int max_percent; // the packed size as a share of the input at most; 0 for tiny inputs
};

std::vector<Case> cases()
{
    std::vector<Case> v;
    v.push_back({"empty", "", 0});
    v.push_back({"one byte", "A", 0});
    v.push_back({"two bytes", std::string("\x00\xFF", 2), 0});
    v.push_back({"one window of text", text_bytes(26624, 1), 50});
    v.push_back({"one window and a byte", text_bytes(26625, 2), 50});
    v.push_back({"zeros", std::string(300000, '\0'), 1});
    v.push_back({"short period",
                 [] {
                     std::string s;
                     while (s.size() < 100000)
                         s += "abcabd";
                     return s;
                 }(),
                 1});
    // A period just inside and one just outside the window.
    v.push_back({"period of the window",
                 [] {
                     std::string r = random_bytes(26624, 7);
                     return r + r + r;
                 }(),
                 40});
    // Nothing to gain: every repeat lies one byte beyond the reach of a distance.
    v.push_back({"period past the window",
                 [] {
                     std::string r = random_bytes(26625, 8);
                     return r + r + r;
                 }(),
                 101});
    v.push_back({"random", random_bytes(300000, 3), 101});
    v.push_back({"text", text_bytes(400000, 4), 50});
    v.push_back({"binary", file_bytes("/bin/ls", 1 << 20), 60});
    v.push_back({"binary data of several segments", binary_bytes(1800000, 10), 60});
    v.push_back({"several megabytes",
                 [] {
                     std::string s = text_bytes(1500000, 5);
                     s += random_bytes(300000, 6);
                     s += std::string(200000, 'x');
                     s += text_bytes(1200000, 9);
                     return s;
                 }(),
                 50});
    return v;
}

// Packs data at level; the reference decoder must restore it exactly.
std::string pack_checked(const std::string &data, int level)
{
    std::string packed = kovpack::compress(data, level);
    RefDecoder d;
    std::string out;
    EXPECT_TRUE(ref_decode(packed, data.size(), out, d) && out == data);
    return packed;
}

TEST(EncoderRoundTrip, EveryLevelRestoresEveryInput)
{
    for (const Case &c : cases()) {
        for (int level = 1; level <= 3; level++) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            std::string packed = kovpack::compress(c.data, level);
            RefDecoder d;
            std::string out;
            ASSERT_TRUE(ref_decode(packed, c.data.size(), out, d));
            EXPECT_TRUE(out == c.data);
            EXPECT_LE(d.longest_code, 16);
            EXPECT_LE(d.farthest_distance, 26623u);
            // The stream ends within the look-ahead: the stub stands on the next header.
            EXPECT_EQ(d.remaining, 0);
            if (c.max_percent) {
                EXPECT_LE(packed.size() * 100, c.data.size() * (size_t)c.max_percent);
            }
        }
    }
}

// Long random data is written as plain literals without a search (from its second 512 KiB
// segment on); what follows must still find the repeats of its last window. The noise ends
// where a segment ends, so the repeat lies in the next one.
TEST(EncoderRoundTrip, RepeatsAcrossTheEndOfRandomDataAreFound)
{
    std::string noise = random_bytes(3 << 19, 12);
    std::string text = text_bytes(100000, 13);
    std::string data = noise + noise.substr(noise.size() - 20000) + text;
    for (int level = 1; level <= 3; level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::string packed = pack_checked(data, level);
        size_t text_alone = kovpack::compress(text, level).size();
        EXPECT_LT(packed.size(), noise.size() + text_alone + 5000);
    }
}

// Text after a segment written as plain literals (printable noise) packs about as well as on
// its own: the statistics of that literal block, which has no matches, must not price the
// text's parse.
TEST(EncoderRoundTrip, TextAfterPlainLiteralsPacksAsWellAsAlone)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    std::string noise(1 << 19, '\0');
    uint32_t x = 21;
    for (char &c : noise) {
        x = x * 1103515245u + 12345u;
        c = letters[(x >> 20) & 63];
    }
    std::string text = text_bytes(700000, 22);
    for (int level = 1; level <= 3; level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        size_t both = kovpack::compress(noise + text, level).size();
        size_t apart =
            kovpack::compress(noise, level).size() + kovpack::compress(text, level).size();
        EXPECT_LT(both, apart + apart / 1000);
    }
}

// Noise with a copy of 64 bytes from 20,000 back every 4 KiB: the copies save about 1.5% of
// every segment, so each segment is searched, although a small table of its own newest
// positions sees too few of them to tell.
TEST(EncoderRoundTrip, SparseFarCopiesInNoiseAreFoundInEverySegment)
{
    std::string data = random_bytes(1 << 21, 31);
    for (size_t at = 20000; at + 64 <= data.size(); at += 4096)
        data.replace(at, 64, data, at - 20000, 64);
    for (int level = 1; level <= 3; level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::string packed = pack_checked(data, level);
        EXPECT_LE(packed.size() * 1000, data.size() * 990);
    }
}

TEST(EncoderRoundTrip, BetterLevelsAreNotLarger)
{
    std::string data = text_bytes(600000, 11) + file_bytes("/bin/ls", 200000);
    size_t s1 = kovpack::compress(data, 1).size();
    size_t s2 = kovpack::compress(data, 2).size();
    size_t s3 = kovpack::compress(data, 3).size();
    EXPECT_LE(s1, s2);
    EXPECT_LE(s2, s3);
}

TEST(EncoderRoundTrip, BlockOfExactly65536SymbolsHasCountZero)
{
    using namespace kovpack::enc;
    std::string data = random_bytes(65536 + 100, 12);
    std::vector<Symbol> syms;
    for (unsigned char ch : data)
        syms.push_back(literal_symbol(ch));
    std::string packed;
    BitWriter w;
    bits_start(w, &packed);
    write_blocks(w, syms.data(), syms.size());
    bits_finish(w);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0);
    EXPECT_EQ(packed[1], 0);
    RefDecoder d;
    std::string out;
    ASSERT_TRUE(ref_decode(packed, data.size(), out, d));
    EXPECT_TRUE(out == data);
    EXPECT_EQ(d.blocks, 2u);
}

// Codes with one used symbol or none go in the count-0 form; the longest match and distance 0
// come out as the decoder expects.
TEST(EncoderRoundTrip, SingleSymbolCodesAndExtremeMatches)
{
    using namespace kovpack::enc;
    struct Stream {
        const char *name;
        std::vector<Symbol> syms;
        std::string expect;
    } streams[] = {
        {"one literal", {literal_symbol('Q')}, "Q"},
        {"literal then a 256-byte repeat",
         {literal_symbol('z'), match_symbol(256, 0)},
         std::string(257, 'z')},
        {"all matches of one length and distance",
         {literal_symbol('a'), literal_symbol('b'), match_symbol(4, 1), match_symbol(4, 1)},
         "ab" + std::string("abababab")},
        {"a distance of a whole window", {}, ""},
    };
    // The last stream: 26,624 literals, then a copy from exactly one window back.
    std::string far = random_bytes(26624, 13);
    for (unsigned char ch : far)
        streams[3].syms.push_back(literal_symbol(ch));
    streams[3].syms.push_back(match_symbol(10, 26623));
    streams[3].expect = far + far.substr(0, 10);

    for (const Stream &s : streams) {
        SCOPED_TRACE(s.name);
        std::string packed;
        BitWriter w;
        bits_start(w, &packed);
        write_blocks(w, s.syms.data(), s.syms.size());
        bits_finish(w);
        RefDecoder d;
        std::string out;
        ASSERT_TRUE(ref_decode(packed, s.expect.size(), out, d));
        EXPECT_TRUE(out == s.expect);
        EXPECT_EQ(d.remaining, 0);
    }
}

// The cost of an optimal unlimited code: the sum of all merged weights, merging the two
// lightest each time.
uint64_t reference_huffman_cost(const std::vector<uint32_t> &freq)
{
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
    for (uint32_t f : freq)
        if (f)
            q.push(f);
    uint64_t cost = 0;
    while (q.size() > 1) {
        uint64_t a = q.top();
        q.pop();
        uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

// Fibonacci weights push a plain Huffman code far past 16 bits.
TEST(EncoderHuffman, LengthsAreLimitedCompleteAndOptimalWhenUnlimited)
{
    using namespace kovpack::enc;
    struct Set {
        const char *name;
        std::vector<uint32_t> freq;
        int limit;
        uint64_t expect_cost; // 0: not checked
    };
    // Many symbols of uneven weight, with gaps: within 16 bits, so the optimum is reachable.
    std::vector<uint32_t> uneven(510, 0);
    uint32_t seed = 7;
    for (size_t i = 0; i < uneven.size(); i++) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 28) != 0)
            uneven[i] = 1 + (seed >> 8) % ((seed >> 28) * 100);
    }
    // Just inside and just past 16 bits: weights 1, 1, 2, 4, ... make a chain of depth n - 1.
    std::vector<uint32_t> chain16(17), chain17(18);
    chain16[0] = chain17[0] = 1;
    for (size_t i = 1; i < chain17.size(); i++) {
        chain17[i] = 1u << (i - 1);
        if (i < chain16.size())
            chain16[i] = chain17[i];
    }
    std::vector<uint32_t> fib(40);
    fib[0] = 1;
    fib[1] = 1;
    for (size_t i = 2; i < fib.size(); i++)
        fib[i] = fib[i - 1] + fib[i - 2];
    std::vector<uint32_t> sparse(510, 0);
    sparse[3] = 5;
    sparse[500] = 9;
    Set sets[] = {
        {"fibonacci", fib, 16, 0},
        {"fibonacci, tight", fib, 6, 0},
        {"two used of many", sparse, 16, 14},
        // 1,1,2,3,5: Huffman depths 4,4,3,2,1 -> 4+4+6+6+5 = 25.
        {"small", {1, 1, 2, 3, 5}, 16, 25},
        {"small, limited to 3", {1, 1, 2, 3, 5}, 3, 26},
        {"uneven weights", uneven, 16, reference_huffman_cost(uneven)},
        {"a chain of depth 16", chain16, 16, reference_huffman_cost(chain16)},
        {"a chain of depth 17, limited", chain17, 16, reference_huffman_cost(chain17) + 2},
    };
    for (const Set &s : sets) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> len(s.freq.size());
        build_code_lengths(s.freq.data(), (int)s.freq.size(), s.limit, len.data());
        uint64_t kraft = 0, cost = 0;
        for (size_t i = 0; i < len.size(); i++) {
            EXPECT_LE(len[i], s.limit);
            EXPECT_EQ(len[i] == 0, s.freq[i] == 0);
            if (len[i])
                kraft += 1ull << (s.limit - len[i]);
            cost += (uint64_t)len[i] * s.freq[i];
        }
        EXPECT_EQ(kraft, 1ull << s.limit);
        if (s.expect_cost) {
            EXPECT_EQ(cost, s.expect_cost);
        }
    }
}

TEST(EncoderHuffman, CanonicalCodesShortestFirstThenBySymbol)
{
    using namespace kovpack::enc;
    const uint8_t lengths[6] = {3, 2, 0, 3, 2, 2};
    uint16_t codes[6];
    build_canonical_codes(lengths, 6, codes);
    // Length 2: symbols 1, 4, 5 -> 00, 01, 10; length 3: symbols 0, 3 -> 110, 111.
    const uint16_t expect[6] = {6, 0, 0, 7, 1, 2};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(codes[i], expect[i]) << "symbol " << i;
}

TEST(EncoderGarble, XorsWithModifierPlusPasswordCycling)
{
    struct G {
        const char *name;
        std::string password;
        uint8_t modifier;
    } gs[] = {{"one character", "K", 0x10}, {"three characters", "abc", 0xF0}};
    std::string data = random_bytes(70000, 14);
    for (const G &g : gs) {
        SCOPED_TRACE(g.name);
        std::string b = data;
        kovpack::garble(b, g.password, g.modifier);
        for (size_t i : {(size_t)0, (size_t)1, (size_t)2, (size_t)26624, (size_t)69999}) {
            uint8_t key = (uint8_t)(g.modifier + (uint8_t)g.password[i % g.password.size()]);
            EXPECT_EQ((uint8_t)b[i], (uint8_t)((uint8_t)data[i] ^ key)) << "byte " << i;
        }
        kovpack::garble(b, g.password, g.modifier);
        EXPECT_TRUE(b == data);
    }
}

} // namespace
