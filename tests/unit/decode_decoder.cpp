// The decoder on hand-made streams: block counts, one-symbol sections, distances and lengths
// at their limits, window boundaries, the window kept across entries, bad data, damage.
#include "tests/unit/decode_fixture.h"
#include "decode/decoder.h"

#include "pack/encoder.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

EntryOutcome decode(const std::string &stream, const std::string &expected, int passes = 1)
{
    EntryCase c;
    c.data = stream;
    c.original_size = (int32_t)expected.size();
    c.file_crc = crc_of(expected);
    c.passes = passes;
    return run_entry(c);
}

std::string stream_of(const std::vector<std::vector<Token>> &blocks)
{
    BitWriter w;
    for (const auto &b : blocks)
        put_block(w, b);
    return w.bytes;
}

TEST(DecodeStreams, RestoresLiteralsAndMatches)
{
    struct Case {
        const char *name;
        std::vector<Token> tokens;
    };
    std::vector<Token> long_run = {lit('q')};
    for (int i = 0; i < 40; i++)
        long_run.push_back(match(256, 0)); // symbol 509, the longest match
    std::vector<Token> far = {lit('a'), lit('b'), lit('c')};
    for (int i = 0; i < 120; i++)
        far.push_back(lit(i * 37 % 256));
    far.push_back(match(100, 110)); // a plain copy
    far.push_back(match(3, 1));     // a short overlap: period 2
    far.push_back(match(30, 4));    // period 5
    far.push_back(match(64, 9));    // period 10
    const Case cases[] = {
        {"distance 0 repeats the byte just written", {lit('x'), match(10, 0), lit('y')}},
        {"length 256 repeated across the window end", long_run},
        {"matches of several distances and overlaps", far},
    };
    for (const Case &c : cases) {
        std::string expected = expand(c.tokens);
        EntryOutcome o = decode(stream_of({c.tokens}), expected);
        EXPECT_EQ(o.code, 0) << c.name;
        EXPECT_EQ(o.console, "OK   \n") << c.name;
        EXPECT_EQ(o.written, expected) << c.name;
    }
}

TEST(DecodeStreams, OneSymbolSectionsAreReadWithNoBits)
{
    // Count 5, code-length code of one symbol, literal code of one symbol 'A' (n = 0, c = 65),
    // distance code of one symbol: no bit follows for the five symbols.
    BitWriter w;
    w.put(5, 16);
    w.put(0, 5);
    w.put(3, 5);
    w.put(0, 9);
    w.put(65, 9);
    w.put(0, 5);
    w.put(0, 5);
    EntryOutcome o = decode(w.bytes, "AAAAA");
    EXPECT_EQ(o.console, "OK   \n");
    EXPECT_EQ(o.written, "AAAAA");
}

TEST(DecodeStreams, BlockCountZeroHolds65536Symbols)
{
    BitWriter w;
    for (int letter : {'A', 'B'}) {
        w.put(letter == 'A' ? 0 : 1, 16);
        w.put(0, 5);
        w.put(3, 5);
        w.put(0, 9);
        w.put((uint32_t)letter, 9);
        w.put(0, 5);
        w.put(0, 5);
    }
    std::string expected = std::string(65536, 'A') + "B";
    EntryOutcome o = decode(w.bytes, expected);
    EXPECT_EQ(o.console, "OK   \n");
    EXPECT_EQ(o.written, expected);
}

TEST(DecodeStreams, WholeWindowsAndMatchesAcrossTheirEnd)
{
    struct Case {
        const char *name;
        int literals;   // literals before the last match
        int last_match; // its length, 0 for none
    };
    const Case cases[] = {
        {"exactly 26,624 bytes", 26624, 0},
        {"a match that ends on the window end", 26624 - 200, 200},
        {"a match that runs over the window end", 26624 - 10, 200},
        {"two windows and a bit", 2 * 26624 + 7, 0},
    };
    for (const Case &c : cases) {
        std::vector<Token> tokens;
        for (int i = 0; i < c.literals; i++)
            tokens.push_back(lit((i * 131 + i / 977) & 0xFF));
        if (c.last_match)
            tokens.push_back(match(c.last_match, 26000));
        std::string expected = expand(tokens);
        BitWriter w;
        for (size_t at = 0; at < tokens.size(); at += 30000)
            put_block(w, std::vector<Token>(tokens.begin() + at,
                                            tokens.begin() + std::min(tokens.size(), at + 30000)));
        EntryOutcome o = decode(w.bytes, expected);
        EXPECT_EQ(o.console, "OK   \n") << c.name;
        EXPECT_EQ(o.written, expected) << c.name;
    }
}

TEST(DecodeStreams, ProgressBeforeEachFullWindowWithTheBytesOfTheWholeMatch)
{
    // 26,620 literals, then a match of 10 passes the window end: the report of the full
    // window already counts the whole match; the entry's own total follows at the end.
    std::vector<Token> tokens;
    for (int i = 0; i < 26620; i++)
        tokens.push_back(lit(i & 0xFF));
    tokens.push_back(match(10, 3));
    std::string expected = expand(tokens);
    EntryCase c;
    c.data = stream_of({tokens});
    c.original_size = (int32_t)expected.size();
    c.file_crc = crc_of(expected);
    c.display_program = true;
    EntryOutcome o = run_entry(c);
    int32_t n = (int32_t)c.data.size();
    // Literal codes here are 8 or 9 bits: the left counts follow from the bits consumed.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = o.progress.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(o.progress.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 3u) << o.progress;
    EXPECT_EQ(lines[0], "26630 0 " + std::to_string(n - 2));
    EXPECT_EQ(lines[1].substr(0, 12), "26630 26630 ");
    EXPECT_EQ(lines[2], "26630 26630 0");
    EXPECT_EQ(o.written, expected);
}

TEST(DecodeStreams, StreamContinuesBehindTheWholeDataWhateverWasFetched)
{
    // The decoder fetches what it needs (and what the bit input holds ahead); the data pass
    // then stands behind all compressed_size bytes, where the listing would be too.
    std::vector<Token> tokens = {lit('a'), lit('b'), match(20, 1), lit('c')};
    std::string expected = expand(tokens);
    std::string stream = stream_of({tokens});
    struct Case {
        const char *name;
        std::string extra; // data bytes behind the last code, inside compressed_size
        long left;         // of them never fetched (-1: most of them)
    };
    const Case cases[] = {
        {"data that ends with its last code", "", 0},
        {"one spare byte is still fetched", "Z", 0},
        {"data running on stays partly unread", std::string(100, 'Z'), -1},
    };
    for (const Case &c : cases) {
        EntryCase e;
        e.data = stream + c.extra;
        e.original_size = (int32_t)expected.size();
        e.file_crc = crc_of(expected);
        EntryOutcome o = run_entry(e);
        EXPECT_EQ(o.console, "OK   \n") << c.name;
        EXPECT_EQ(o.position, (long)e.data.size()) << c.name;
        if (c.left >= 0) {
            EXPECT_EQ(o.left, c.left) << c.name;
        } else {
            EXPECT_GT(o.left, 90) << c.name;
        }
    }
}

TEST(DecodeStreams, EmptyEntryFetchesTwoBytesWritesNothingAndPassesTheRest)
{
    EntryCase c;
    c.data = "\x01\x02\x03\x04";
    c.method = 7;
    c.original_size = 0;
    c.file_crc = 0;
    EntryOutcome o = run_entry(c);
    EXPECT_EQ(o.console, "OK   \n");
    EXPECT_EQ(o.written, "");
    EXPECT_EQ(o.left, 2);     // two bytes fetched
    EXPECT_EQ(o.position, 4); // and the stream behind all four
}

struct TwoEntries {
    std::string dir;
    int32_t first_size, second_size;
    uint32_t first_crc, second_crc;
};

TEST(DecodeStreams, WindowIsKeptAcrossEntries)
{
    // The first entry fills the window once; the second is one match reaching 5 bytes back
    // from its start, to the end of the window and so to the first entry's last bytes.
    std::vector<Token> first;
    for (int i = 0; i < 26619; i++)
        first.push_back(lit(i % 7));
    for (int c : {'h', 'e', 'l', 'o', '!'})
        first.push_back(lit(c));
    std::vector<Token> second = {match(5, 4)};
    BitWriter a, b;
    put_block(a, first);
    put_block(b, second);
    TempDir dir;
    write_file(dir.file("archive"), a.bytes + b.bytes);
    TwoEntries two{dir.path, (int32_t)a.bytes.size(), (int32_t)b.bytes.size(),
                   crc_of(expand(first)), crc_of("helo!")};
    RunResult r = run_in_child(
        [](void *arg) {
            TwoEntries *t = (TwoEntries *)arg;
            reset_run_state();
            crc_build_table();
            banner_shown = true;
            options.no_indicator = true;
            archive.file = fs_open((t->dir + "/archive").c_str(), "rb");
            header.method = 1;
            header.compressed_size = t->first_size;
            header.original_size = 26624;
            header.file_crc = t->first_crc;
            run_data_pass();
            header.compressed_size = t->second_size;
            header.original_size = 5;
            header.file_crc = t->second_crc;
            run_data_pass();
        },
        &two);
    EXPECT_EQ(r.out, "OK   \nOK   \n");
}

TEST(DecodeStreams, BadDataEndsTheRun)
{
    struct Case {
        const char *name;
        void (*write)(BitWriter &w);
    };
    const Case cases[] = {
        {"code-length code of one symbol of length 1",
         [](BitWriter &w) {
             w.put(1, 16);
             put_aux_lengths(w, {1}, 3);
         }},
        {"code-length code of four symbols of length 1",
         [](BitWriter &w) {
             w.put(1, 16);
             put_aux_lengths(w, {1, 1, 1, 1}, 3);
         }},
        {"a code length of 17",
         [](BitWriter &w) {
             w.put(1, 16);
             std::vector<int> l(19, 0);
             for (int i = 0; i < 16; i++)
                 l[i] = i + 1;
             l[16] = 17;
             l[17] = 17;
             put_aux_lengths(w, l, 3);
         }},
        {"a code-length count of 20",
         [](BitWriter &w) {
             w.put(1, 16);
             w.put(20, 5);
             for (int i = 0; i < 20; i++)
                 w.put(0, 3);
         }},
        {"a distance count of 18",
         [](BitWriter &w) {
             w.put(1, 16);
             w.put(0, 5);
             w.put(3, 5);
             w.put(0, 9);
             w.put(65, 9);
             w.put(18, 5);
         }},
        {"a literal/length count of 511",
         [](BitWriter &w) {
             w.put(1, 16);
             w.put(0, 5);
             w.put(3, 5); // every code length reads as 1 with no bits
             w.put(511, 9);
         }},
        {"a zero run past 510 lengths",
         [](BitWriter &w) {
             w.put(1, 16);
             w.put(0, 5);
             w.put(2, 5); // every code length is a run of 20 + 9 bits
             w.put(510, 9);
             w.put(500, 9);
         }},
        {"a distance beyond the window",
         [](BitWriter &w) {
             std::vector<Token> t = {lit('a'), match(3, 26624)};
             put_block(w, t);
         }},
    };
    for (const Case &c : cases) {
        BitWriter w;
        c.write(w);
        w.put(0, 32);
        EntryCase e;
        e.data = w.bytes;
        e.original_size = 100;
        EntryOutcome o = run_entry(e);
        EXPECT_EQ(o.code, 1) << c.name;
        EXPECT_EQ(o.console, "\nBad file data\n") << c.name;
    }
}

TEST(DecodeStreams, LengthsThatFillTheCodeSpaceTwiceDecodeLikeTheExactLoop)
{
    // Twice the code space wraps to 0 in the table builder's 16-bit sums and passes; the
    // distance table then holds overlapping ranges (a code of length 1 at slot 192 of 256).
    const std::vector<int> distances = {0, 4, 3, 1, 3, 0, 0, 4, 4, 0, 3, 0, 2, 4, 0, 1, 3};
    for (int fast = 1; fast >= 0; fast--) {
        BitWriter w;
        w.put(1, 16);
        w.put(0, 5); // a code-length code of one symbol
        w.put(0, 5);
        w.put(0, 9); // one literal, read with no bits
        w.put('a', 9);
        put_aux_lengths(w, distances, -1);
        w.put(0, 32);
        decoder_fast_run = fast;
        EntryOutcome o = decode(w.bytes, "a");
        decoder_fast_run = 1;
        EXPECT_EQ(o.console, "OK   \n") << fast;
        EXPECT_EQ(o.written, "a") << fast;
    }
}

TEST(DecodeStreams, LongestDistanceReadsTheOldestByte)
{
    std::vector<Token> tokens;
    for (int i = 0; i < 26624; i++)
        tokens.push_back(lit(i % 251));
    tokens.push_back(match(5, 26623));
    std::string expected = expand(tokens);
    BitWriter w;
    put_block(w, tokens);
    EntryOutcome o = decode(w.bytes, expected);
    EXPECT_EQ(o.console, "OK   \n");
    EXPECT_EQ(o.written, expected);
}

TEST(DecodeStreams, DamagedStreamsEndInAVerdictOrAMessage)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "line " + std::to_string(i * 7919 % 1000) + " of some text\n";
    std::string packed = kovpack::compress(text, 1);
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; round++) {
        std::string damaged = packed;
        int flips = 1 + (int)(rng() % 4);
        for (int i = 0; i < flips; i++)
            damaged[rng() % damaged.size()] ^= (char)(1 + rng() % 255);
        EntryCase c;
        c.data = damaged;
        c.original_size = (int32_t)text.size();
        c.file_crc = crc_of(text);
        c.write_file = false;
        EntryOutcome o = run_entry(c);
        bool verdict = o.code == 0 && (o.console == "OK   \n" || o.console == "Data error!\n");
        bool message = o.code == 1 && o.console == "\nBad file data\n";
        EXPECT_TRUE(verdict || message)
            << "round " << round << ": code " << o.code << " " << o.console;
    }
}

} // namespace
