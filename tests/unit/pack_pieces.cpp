// Large entries in pieces: the exact end of a compressed piece, joining bit streams, and the
// writer's entries made of pieces (one valid stream, stored when they do not shrink, the same
// bytes for any number of threads, read from files as from memory).
#include "common/format.h"
#include "pack/archive_writer.h"
#include "pack/encoder.h"
#include "pack/piece_stream.h"
#include "tests/support/run.h"
#include "tests/support/encoder_reference.h"
#include "tests/support/sample_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kovpack;

// The bits of a byte string, most significant first.
static std::vector<bool> bit_list(const std::string &bytes, uint64_t bits)
{
    // The count is in bits, not bytes, and may not exceed 8 * bytes.size(), because the loop
    // indexes the string without a check.
    std::vector<bool> v;
    // Bit i sits in byte i / 8 at shift 7 - i % 8. Of 0xA5 (1010 0101), bit 0 comes from shift 7
    // and is 1, bit 1 comes from shift 6 and is 0.
    for (uint64_t i = 0; i < bits; i++)
        v.push_back(((uint8_t)bytes[(size_t)(i / 8)] >> (7 - i % 8)) & 1);
    return v;
}

// Checks the bit count that compress() reports in two ways: against the number of bits the
// reference decoder consumes, and by using it as the seam between two streams that are then
// decoded as one.
TEST(PieceStream, ReportedBitsAreTheExactEndOfEveryLevelsStream)
{
    struct Case {
        const char *label;
        std::string data;
    };
    const Case cases[] = {
        {"one byte", "a"},
        {"text", sample_words(70000, 1)},
        {"noise", sample_noise(9000, 2)},
        {"zeros, beyond one block of symbols", std::string(300000, '\0')},
        {"text then noise", sample_words(20000, 3) + sample_noise(3000, 4)},
    };
    // This plain text is compressed on its own and joined behind each sample's stream. It differs
    // from the samples, so a seam in the wrong place shows up in the decoded result.
    const std::string tail = sample_words(5000, 9);
    for (const Case &c : cases) {
        for (int level = 1; level <= 3; level++) {
            SCOPED_TRACE(std::string(c.label) + ", level " + std::to_string(level));
            uint64_t reported = 0;
            std::string packed = compress(c.data, level, &reported);
            RefDecoder d;
            std::string out;
            // The decoder is told the plain size and stops there. An assertion is used because the
            // bit position it leaves in d means nothing after a failed decode.
            ASSERT_TRUE(ref_decode(packed, c.data.size(), out, d));
            EXPECT_EQ(d.block_left, 0u); // the blocks hold exactly the data
            // Copied now because d is used again below for the joined stream, which overwrites its
            // count.
            const uint64_t bits = d.bits_used;
            // The length the packer joins pieces at is the one the stream really has.
            EXPECT_EQ(reported, bits);
            // Rounds up to whole bytes: 17 bits need (17 + 7) / 8 = 3 bytes. The packed string may
            // not carry a spare byte behind its last bit.
            EXPECT_EQ((size_t)(bits + 7) / 8, packed.size());
            // Another stream joined right behind the last bit decodes as the data behind it:
            // a length off by one bit either way breaks the second stream.
            BitJoin j;
            std::string joined;
            std::string second = compress(tail, level);
            join_bits(j, packed, bits, joined);
            // The second stream goes in as whole bytes, so the padding of its last byte is joined
            // too. That does no harm, as nothing follows it and the decoder stops at the plain
            // size it is given.
            join_bits(j, second, second.size() * 8, joined);
            // Must come after the last join_bits(): bits that do not yet fill a byte wait in j and
            // reach the output only here.
            join_finish(j, joined);
            ASSERT_TRUE(ref_decode(joined, c.data.size() + tail.size(), out, d));
            EXPECT_TRUE(out == c.data + tail);
        }
    }
}

// Compares join_bits() with a simple model: the bits of all parts listed one by one, then filled
// up with zeros to a whole byte.
TEST(PieceStream, JoinedBitsAreTheBitsInOrder)
{
    const std::string a = "\xA5\x3C\xFF", b = "\x81\x7E", c = "\x0F\xF0\x55";
    struct Case {
        // The parts point at the strings above instead of copying them, and the number is how many
        // leading bits of the string to take.
        std::vector<std::pair<const std::string *, uint64_t>> parts;
    };
    // The cases add up to 40, 24, 48, 27 and 9 bits, so the output must be 5, 3, 6, 4 and 2 bytes
    // long. The last one also checks that a part of 0 bits adds nothing and leaves the following
    // part aligned.
    const Case cases[] = {
        {{{&a, 24}, {&b, 16}}},           // whole bytes
        {{{&a, 3}, {&b, 16}, {&c, 5}}},   // partial first
        {{{&a, 13}, {&b, 11}, {&c, 24}}}, // the pending bits fill up exactly
        {{{&a, 7}, {&b, 2}, {&c, 1}, {&a, 17}}},
        {{{&a, 0}, {&b, 9}}},
    };
    for (const Case &t : cases) {
        std::vector<bool> expected;
        BitJoin j;
        std::string out;
        for (const auto &p : t.parts) {
            std::vector<bool> bits = bit_list(*p.first, p.second);
            expected.insert(expected.end(), bits.begin(), bits.end());
            // One BitJoin and one output string serve the whole sequence, since the bits left over
            // from one part are completed by the next.
            join_bits(j, *p.first, p.second, out);
        }
        join_finish(j, out);
        ASSERT_EQ(out.size(), (expected.size() + 7) / 8);
        std::vector<bool> got = bit_list(out, out.size() * 8);
        std::vector<bool> padded = expected;
        // The unused low bits of the last byte must be zero. With 27 bits the output has 32, so
        // the last 5 are expected to be false.
        padded.resize(out.size() * 8, false);
        EXPECT_EQ(got, padded);
    }
}

// The parts of one stored entry: its header fields and its data.
struct Stored {
    unsigned method = 0, flags = 0, file_type = 0;
    uint32_t crc = 0, compressed = 0, original = 0;
    std::string data;
};

// Takes one whole entry apart by fixed offsets. Bytes 0 and 1 are the mark, bytes 2 and 3 the size
// of the basic header, which itself starts at 4; that is why the offsets below are written as 4 +
// n. Nothing is checked, so the input must be a complete entry.
static Stored split_entry(const std::string &bytes)
{
    Stored s;
    const uint8_t *p = (const uint8_t *)bytes.data();
    size_t basic = p[2] | p[3] << 8;
    auto le = [&](size_t at) {
        // The top byte is widened to uint32_t before the shift, because a value of 0x80 or more
        // shifted left by 24 does not fit in an int.
        return (uint32_t)(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | (uint32_t)p[at + 3] << 24);
    };
    s.flags = p[4 + 4];
    s.method = p[4 + 5];
    s.file_type = p[4 + 6];
    s.compressed = le(4 + 12);
    s.original = le(4 + 16);
    s.crc = le(4 + 20);
    // Behind the basic header come 6 more bytes, its CRC-32 and a two-byte zero, and then the
    // data. The data is taken up to the end of the string, so comparing its length with the
    // compressed field also detects extra bytes.
    s.data = bytes.substr(4 + basic + 6);
    return s;
}

// Works on its own copy, so the stored bytes of the caller stay as they were. It needs the data
// from its first byte on, as the password is applied cyclically from there.
static std::string ungarbled(std::string bytes, const EntrySpec &e)
{
    garble(bytes, e.password, e.garble_modifier); // its own inverse
    return bytes;
}

// Packs entries around and above one piece and checks that the result reads as a single ordinary
// entry: the decoder gets the plain size and no hint of where pieces meet.
TEST(PieceWriter, LargeEntriesAreOneStreamOrStored)
{
    struct Case {
        const char *label;
        std::string data;
        int method;
        std::string password;
        // The method expected in the header. It differs from the requested one when the data does
        // not shrink and the writer falls back to 0, stored.
        unsigned stored_method;
    };
    const Case cases[] = {
        {"two pieces", sample_words(piece_size + 70001, 5), 3, "", 3},
        {"three pieces, garbled", sample_words(2 * piece_size + 1234, 6), 3, "Pw7", 3},
        {"pieces that do not shrink", sample_noise(piece_size + 999, 7), 3, "", 0},
        {"pieces that do not shrink, garbled", sample_noise(piece_size + 5, 8), 2, "xyzzy", 0},
        {"stored in pieces", sample_noise(piece_size + 3, 9), 0, "k", 0},
        {"exactly one piece", sample_words(piece_size, 10), 3, "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EntrySpec e;
        e.name = "BIG.DAT";
        e.data = c.data;
        e.method = (uint8_t)c.method;
        e.password = c.password;
        e.garble_modifier = 0x3D;
        Stored s = split_entry(entry_bytes(e));
        EXPECT_EQ(s.method, c.stored_method);
        EXPECT_EQ(s.original, c.data.size());
        // The CRC is that of the plain data, whether the entry ends up compressed, stored or
        // garbled.
        EXPECT_EQ(s.crc, bitwise_crc32(c.data));
        EXPECT_EQ(s.compressed, s.data.size());
        // Garbling depends on the password alone, so a stored entry with a password carries the
        // flag as well.
        EXPECT_EQ(s.flags, c.password.empty() ? 0u : (unsigned)KOV_FLAG_GARBLED);
        // Garbling is the last step when writing, after compression, so it has to be undone before
        // decoding.
        std::string plain = c.password.empty() ? s.data : ungarbled(s.data, e);
        if (c.stored_method == 0) {
            EXPECT_TRUE(plain == c.data);
            continue;
        }
        EXPECT_LT(s.compressed, c.data.size() / 2);
        RefDecoder d;
        std::string out;
        ASSERT_TRUE(ref_decode(plain, c.data.size(), out, d));
        EXPECT_TRUE(out == c.data);
        EXPECT_EQ(d.remaining, 0); // no byte behind the stream's last bit
    }
}

// Noise behind a run of zeros of `permille` thousandths of n: coding saves about that much.
static std::string mostly_noise(size_t n, unsigned permille, uint32_t seed)
{
    // For n = 200000 and permille = 3 this gives 600 zeros and 199400 bytes of noise; with
    // permille = 30 it gives 6000 zeros. The product is taken before the division so that small
    // shares are not rounded to nothing.
    size_t zeros = n * permille / 1000;
    return std::string(zeros, '\0') + sample_noise(n - zeros, seed);
}

// Pins the limit on both sides. For 200000 bytes a 128th is 1562: saving about 600 is too little
// and the entry is stored, saving about 6000 is enough and method 1 stays. The cases of two pieces
// show that the rule is applied to the entry as a whole.
TEST(PieceWriter, EntriesThatSaveLessThanA128thAreStored)
{
    struct Case {
        const char *label;
        std::string data;
        unsigned stored_method;
    };
    const Case cases[] = {
        {"one piece, 0.3% saved", mostly_noise(200000, 3, 40), 0},
        {"one piece, 3% saved", mostly_noise(200000, 30, 41), 1},
        {"two pieces, 0.3% saved", mostly_noise(piece_size + 5000, 3, 42), 0},
        {"two pieces, 3% saved", mostly_noise(piece_size + 5000, 30, 43), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EntrySpec e;
        e.name = "NOISE.GZ";
        e.data = c.data;
        e.method = 1;
        Stored s = split_entry(entry_bytes(e));
        EXPECT_EQ(s.method, c.stored_method);
        EXPECT_EQ(s.compressed, s.data.size());
        if (c.stored_method == 0) {
            EXPECT_TRUE(s.data == c.data);
            continue;
        }
        // The saving has to be more than a 128th, so 200000 plain bytes must come out below 200000
        // - 1562 = 198438.
        EXPECT_LT(s.compressed, c.data.size() - c.data.size() / 128);
        RefDecoder d;
        std::string out;
        ASSERT_TRUE(ref_decode(s.data, c.data.size(), out, d));
        EXPECT_TRUE(out == c.data);
    }
}

// With detect_text set, the writer chooses the file type from the data. A single NUL anywhere
// makes the entry binary, and an entry without data is binary too.
TEST(PieceWriter, TextIsDecidedOverEveryPiece)
{
    struct Case {
        const char *label;
        std::string data;
        unsigned file_type;
    };
    std::string late_nul = sample_words(piece_size + 10, 11);
    // Index piece_size + 5 is the sixth byte of the second piece. The first piece is pure text, so
    // a decision made on it alone would give the wrong type.
    late_nul[piece_size + 5] = '\0';
    const Case cases[] = {
        {"text in every piece", sample_words(piece_size + 10, 12), KOV_TYPE_TEXT},
        {"a NUL in the last piece", late_nul, KOV_TYPE_BINARY},
        {"empty", "", KOV_TYPE_BINARY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EntrySpec e;
        e.name = "T";
        e.data = c.data;
        e.detect_text = true;
        EXPECT_EQ(split_entry(entry_bytes(e)).file_type, c.file_type);
    }
}

// The second piece begins with a copy of noise that ends the first: found only by matches that
// reach back across the piece boundary, which the decoder's window allows.
TEST(PieceWriter, APieceMatchesIntoTheEndOfTheOneBefore)
{
    const size_t repeat = 20000;
    const std::string noise = sample_noise(repeat, 31);
    // The noise fills the last 20000 bytes of a first piece that is exactly piece_size long, so
    // its copy starts with the first byte of the second piece.
    const std::string first = sample_words(piece_size - repeat, 30) + noise;
    for (int level : {2, 3}) {
        SCOPED_TRACE("level " + std::to_string(level));
        EntrySpec e;
        e.name = "BIG.DAT";
        e.data = first + noise + "end\n";
        e.method = (uint8_t)level;
        Stored s = split_entry(entry_bytes(e));
        ASSERT_EQ(s.method, (unsigned)level);
        // The first piece compressed alone, plus 2000 bytes for everything behind it. Noise coded
        // without matches would take close to its full 20000 bytes, so the bound holds only if the
        // copy is found in the piece before.
        EXPECT_LT(s.compressed, compress(first, level).size() + repeat / 10);
        RefDecoder d;
        std::string out;
        ASSERT_TRUE(ref_decode(s.data, e.data.size(), out, d));
        EXPECT_TRUE(out == e.data);
        EXPECT_EQ(d.remaining, 0);
    }
}

// Mixes entries of several pieces with small ones, an empty one and one that does not shrink, so
// that their packing times differ widely. The signature adds an envelope made from the bytes
// before it. Tests below refer to entries 0 and 3 by position, so the order matters.
static ArchiveSpec mixed_archive()
{
    ArchiveSpec a;
    a.signature = "Mixed";
    const std::pair<std::string, int> contents[] = {
        {sample_words(2 * piece_size + 77, 20), 3},
        {"small one\n", 1},
        {"", 2},
        {sample_noise(piece_size + 1, 21), 3},
        {sample_words(100000, 22), 1},
        {sample_words(piece_size + 5, 23), 3},
        {sample_words(50000, 24), 2},
    };
    int n = 0;
    for (const auto &c : contents) {
        EntrySpec e;
        e.name = "F" + std::to_string(n);
        e.data = c.first;
        e.method = (uint8_t)c.second;
        // n is raised here, after the name has used it. Entries with an odd number get the
        // password: F1, F3 and F5 are garbled, F0, F2, F4 and F6 are not.
        e.password = n++ % 2 ? "pw" : "";
        a.entries.push_back(e);
    }
    return a;
}

// Packs the same archive with 2, 3 and 8 jobs and compares each result with the one from memory.
// Pieces may be finished in any order, but they must be written in the order of the data.
TEST(PieceWriter, ThreadsDoNotChangeTheBytes)
{
    ArchiveSpec a = mixed_archive();
    std::string one = self_extractor_bytes("", a);
    for (int jobs : {2, 3, 8}) {
        StringSink sink;
        WriteOptions opts;
        opts.jobs = jobs;
        std::string error;
        ASSERT_EQ(write_self_extractor("", a, sink, opts, error), 0) << error;
        EXPECT_TRUE(sink.bytes == one) << jobs << " threads";
    }
}

TEST(PieceWriter, FilesAndAFileSinkGiveTheBytesOfMemory)
{
    TempDir dir;
    ArchiveSpec from_memory = mixed_archive(), from_files = from_memory;
    // Each entry is moved to a file and its data cleared, so equal output can come only from
    // reading the files.
    for (EntrySpec &e : from_files.entries) {
        e.path = dir.file(e.name);
        write_file(e.path, e.data);
        e.size = (long long)e.data.size();
        e.data.clear();
    }
    // The length 6 is given because the literal contains NULs and would otherwise end at the
    // first. The two words say 16 bytes in the last page and 1 page, so the image size is (1 - 1)
    // * 512 + 16 = 16, the whole stub.
    std::string stub = std::string("MZ\x10\x00\x01\x00", 6) + std::string(10, 'S'); // 16 bytes
    std::string expected = self_extractor_bytes(stub, from_memory);

    std::string out = dir.file("out");
    int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    FileSink sink(fd, out);
    WriteOptions opts;
    opts.jobs = 4;
    std::vector<HeaderFields> written;
    opts.written = &written;
    std::string error;
    EXPECT_EQ(write_self_extractor(stub, from_files, sink, opts, error), 0) << error;
    close(fd);
    EXPECT_TRUE(read_file(out) == expected);
    EXPECT_EQ(sink.size(), expected.size());
    // Asserted because the checks below index the list; it holds one header per entry, in the
    // order of the entries.
    ASSERT_EQ(written.size(), from_files.entries.size());
    EXPECT_EQ(written[3].method, 0); // noise: stored
    EXPECT_EQ(written[0].original_size, (int32_t)(2 * piece_size + 77));

    // An entry whose path does not exist must fail with -1 and an error that names the path and
    // gives the system's reason.
    EntrySpec missing;
    missing.name = "GONE";
    missing.path = dir.file("gone");
    StringSink nowhere;
    EXPECT_EQ(write_entries(&missing, 1, nowhere, WriteOptions(), error), -1);
    EXPECT_EQ(error, "cannot read " + missing.path + ": No such file or directory");
}

// Rewrites the first byte of the file while its first piece is written, so that reading it
// again for storing finds other bytes.
static std::string file_to_change;
// The path comes in through file_to_change, as the callback is told only two numbers and a name.
// The variable outlives a test, so each test sets it before writing and clears it afterwards.
static void change_file(unsigned long long, unsigned long long, const std::string &name)
{
    if (name.empty() || file_to_change.empty())
        return;
    // Opened without O_TRUNC: the size stays the same and only the content differs. The callback
    // may run several times, and writing the same byte again changes nothing more.
    int fd = open(file_to_change.c_str(), O_WRONLY);
    if (fd >= 0) {
        if (pwrite(fd, "#", 1, 0) != 1)
            ADD_FAILURE() << "cannot change the file";
        close(fd);
    }
}

// Noise does not shrink under method 3, so the writer returns to the start of the file to store
// it. By then the callback has replaced the first byte, and the second reading must not be
// accepted.
TEST(PieceWriter, FileChangedBeforeItIsStoredAgainIsAnError)
{
    TempDir dir;
    EntrySpec e;
    e.name = "N.BIN";
    e.path = dir.file("n.bin");
    e.method = 3;
    write_file(e.path, sample_noise(piece_size + 100, 30)); // does not shrink: read twice
    file_to_change = e.path;
    StringSink sink;
    WriteOptions opts;
    opts.progress = change_file;
    std::string error;
    EXPECT_EQ(write_entries(&e, 1, sink, opts, error), -1);
    EXPECT_EQ(error, e.path + " changed while it was being packed");
    file_to_change.clear();
}

// Grows or shrinks the file once its first piece is written, before the rest is read.
static off_t size_to_set = -1;
static void resize_file(unsigned long long, unsigned long long, const std::string &name)
{
    if (name.empty() || file_to_change.empty() || size_to_set < 0)
        return;
    // truncate() works in both directions: a larger size appends zeros, a smaller one cuts the end
    // off.
    if (truncate(file_to_change.c_str(), size_to_set) != 0)
        ADD_FAILURE() << "cannot resize the file";
    // Back to -1, so the resize happens once per case even though progress is reported again.
    size_to_set = -1;
}

TEST(PieceWriter, FileWhoseSizeChangesWhileReadIsAnError)
{
    // Stored, so that the pieces are read one after the other as they are written.
    const off_t whole = (off_t)(2 * piece_size + 100);
    // The file covers three pieces, the last of 100 bytes. Growing adds bytes behind the expected
    // end, and shrinking to piece_size + 10 leaves the second piece short.
    const struct {
        const char *what;
        off_t new_size;
    } cases[] = {{"grows", whole + 5000}, {"shrinks", (off_t)piece_size + 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        EntrySpec e;
        e.name = "G.BIN";
        e.path = dir.file("g.bin");
        write_file(e.path, sample_noise((size_t)whole, 31));
        file_to_change = e.path;
        size_to_set = c.new_size;
        StringSink sink;
        WriteOptions opts;
        opts.progress = resize_file;
        std::string error;
        EXPECT_EQ(write_entries(&e, 1, sink, opts, error), -1);
        EXPECT_EQ(error, e.path + ": file changed as we read it");
        file_to_change.clear();
    }
}

// A sink that keeps nothing and starts near the end of what a file may hold.
class NearlyFullSink : public OutputSink
{
  public:
    // Only the position is set. This puts the writer just below the limit without producing 2 GiB
    // of output.
    explicit NearlyFullSink(uint64_t size) { end = size; }
    int patch(uint64_t, const std::string &, std::string &) override { return 0; }
    int cut(uint64_t new_size, std::string &) override
    {
        end = new_size;
        return 0;
    }
    int read_back(uint64_t, char *, size_t, std::string &) override { return 0; }

  protected:
    int put(const char *, size_t, std::string &) override { return 0; }
};

TEST(PieceWriter, OutputOf2GiBIsRefused)
{
    EntrySpec e;
    e.name = "E";
    e.data = std::string(1000, 'e');
    // What an entry adds around its data, here 4 + 30 + 3 + 6 = 43 bytes for a name of one letter.
    // It is measured, so the cases below stay exact if the header changes.
    size_t header = entry_bytes(e).size() - e.data.size();
    struct Case {
        uint64_t start;
        int result;
    };
    // The first case ends exactly at 0x7FFFFFFF, the largest signed 32-bit value. The second
    // starts one byte later, would end at 0x80000000 = 2 GiB and is refused.
    const Case cases[] = {
        {0x7FFFFFFFu - header - 1000, 0}, // ends at the last position a file may have
        {0x7FFFFFFFu - header - 999, -1},
        {0x7FFFFFFFu - 10, -1}, // not even the header fits
    };
    for (const Case &c : cases) {
        NearlyFullSink sink(c.start);
        std::string error;
        EXPECT_EQ(write_entries(&e, 1, sink, WriteOptions(), error), c.result) << c.start;
        EXPECT_EQ(error, c.result ? "the self-extractor would be 2 GiB or larger" : "");
    }
}
