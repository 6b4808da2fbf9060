// The archive writer: header bytes, entry fields, stub sizes and the stored stub CRC.
#include "pack/archive_writer.h"
#include "pack/sign.h"
#include "pack/stub_image.h"
#include "tests/support/bytes.h"
#include "tests/support/sample_data.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

using namespace kovpack;

// Takes ints so that values above 0x7F, such as 0xEA, can be listed without a cast; a list of char
// would reject them as narrowing.
static std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back((char)b);
    return s;
}

// Compares a complete stored entry byte by byte, so a change to any field, its place or its byte
// order shows up here.
TEST(PackWriter, StoredEntryBytes)
{
    EntrySpec e;
    e.name = "DOCS\\README.TXT";
    e.data = "hello";
    e.modified_time = 0x3AAC528F;
    // Numbers are little-endian: the time 0x3AAC528F appears as 8F 52 AC 3A. The start value 5 is
    // where the file name begins in the path, behind the five characters of "DOCS\\". Two NULs end
    // the name and the empty comment.
    std::string basic = bytes({0x1E, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // sizes, flags
                               0x8F, 0x52, 0xAC, 0x3A, 0x05, 0x00, 0x00, 0x00, // time, csize
                               0x05, 0x00, 0x00, 0x00, 0x86, 0xA6, 0x10, 0x36, // osize, crc
                               0x05, 0x00, 0x20, 0x00, 0x00, 0x00}) +          // start, mode
                        std::string("DOCS\\README.TXT") +
                        bytes({0, 0});
    // The basic header is 30 + 15 + 2 = 47 bytes long, so the high byte of its size is 0. The CRC
    // covers the basic header only, not the mark and size in front of it.
    std::string expected = bytes({0x60, 0xEA, (int)basic.size(), 0}) + basic +
                           le32(bitwise_crc32(basic)) + bytes({0, 0});
    EXPECT_EQ(entry_bytes(e), expected + "hello");
}

TEST(PackWriter, EntryFields)
{
    struct Case {
        const char *label;
        EntrySpec entry;
        uint8_t flags, file_type;
        int16_t name_start;
        uint32_t crc;
        int32_t sizes;
        size_t data_len;
    };
    // A directory has no content: even with data set, both sizes and the CRC must be 0 and no data
    // may follow the header.
    EntrySpec dir;
    dir.name = "TREE\\SUB";
    dir.file_type = 3;
    dir.access_mode = 0x10;
    dir.data = "ignored";
    EntrySpec text;
    text.name = "A.TXT";
    text.file_type = 1;
    text.data = "123456789";
    EntrySpec deep;
    deep.name = "A\\B\\C\\D.BIN";
    deep.data = std::string(3, '\0');
    // The name start counts the characters up to and including the last backslash: 5 for TREE\SUB,
    // 0 without one, 6 for A\B\C\D.BIN. 0xCBF43926 is the well-known CRC-32 check value of
    // "123456789".
    const Case cases[] = {
        {"directory", dir, 0, 3, 5, 0, 0, 0},
        {"text, no directory part", text, 0, 1, 0, 0xCBF43926u, 9, 9},
        {"nested", deep, 0, 0, 6, bitwise_crc32(std::string(3, '\0')), 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string b = entry_bytes(c.entry);
        ASSERT_GE(b.size(), 38u);
        // Points at the basic header, behind the mark and size, so the size itself is found at
        // p[-2] and p[-1].
        const unsigned char *p = (const unsigned char *)b.data() + 4;
        EXPECT_EQ(p[4], c.flags);
        EXPECT_EQ(p[5], 0); // stored
        EXPECT_EQ(p[6], c.file_type);
        EXPECT_EQ((int16_t)(p[24] | p[25] << 8), c.name_start);
        EXPECT_EQ(b.substr(4 + 12, 4), le32((uint32_t)c.sizes));
        EXPECT_EQ(b.substr(4 + 16, 4), le32((uint32_t)c.sizes));
        EXPECT_EQ(b.substr(4 + 20, 4), le32(c.crc));
        EXPECT_EQ(b.substr(4 + 26, 2), std::string(1, (char)c.entry.access_mode) + '\0');
        size_t basic = p[-2] | p[-1] << 8;
        EXPECT_EQ(b.size(), 4 + basic + 6 + c.data_len);
    }
}

TEST(PackWriter, ExtendedTimesAndOddFirstHeaderSizes)
{
    EntrySpec e;
    e.name = "X";
    e.extended_times = true;
    e.access_time = 0x11223344;
    e.creation_time = 0x55667788;
    std::string basic = entry_bytes(e).substr(4);
    // The fixed 30 bytes grow by four 32-bit fields to 46. The access and creation times are the
    // two in the middle, and the name moves to offset 46.
    EXPECT_EQ((unsigned char)basic[0], 46);
    EXPECT_EQ(basic.substr(30, 16), le32(0) + le32(0x11223344) + le32(0x55667788) + le32(0));
    EXPECT_EQ(basic.substr(46, 3), std::string("X\0\0", 3));

    HeaderFields h;
    // 45 leaves 15 bytes behind the fixed part, one too few for the four extra fields. They are
    // filled with zeros, and the name starts where the size says.
    h.first_header_size = 45; // no extra fields, the name still begins at 45
    h.name = "N";
    std::string b = basic_header_bytes(h);
    EXPECT_EQ(b.size(), 45u + 3u);
    EXPECT_EQ(b.substr(30, 15), std::string(15, '\0'));
    EXPECT_EQ(b[45], 'N');
}

TEST(PackWriter, ArchiveLayout)
{
    ArchiveSpec a;
    a.comment = "))-y\nHi";
    a.archive_time = 0x3AAC528F;
    a.flags = 0x80;
    EntrySpec e;
    e.name = "F";
    e.data = "x";
    a.entries.push_back(e);
    std::string arc = archive_bytes(a);
    // The archive begins with a header of its own, of file type 2, that carries the archive's
    // flags, time and comment. The entries and the end marker, a mark with a header size of 0,
    // follow directly.
    HeaderFields main;
    main.file_type = 2;
    main.flags = 0x80;
    main.modified_time = 0x3AAC528F;
    main.name = "ARCHIVE.KOV";
    main.comment = "))-y\nHi";
    EXPECT_EQ(arc, header_block(main) + entry_bytes(e) + end_marker());
    EXPECT_EQ(end_marker(), bytes({0x60, 0xEA, 0, 0}));
}

// A minimal 64-bit ELF file: one program header, one file-backed section, one NOBITS section.
static std::string tiny_elf()
{
    std::string f(600, 'J'); // whatever lies behind the image is cut away
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; i++)
            f[at + i] = (char)(v >> (8 * i));
    };
    // Only the first 64 bytes are cleared. The program and section headers keep the filler in
    // fields that are not set below, so the size must come from the fields that are.
    f.replace(0, 64, 64, '\0');
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 2, f[5] = 1, f[6] = 1;
    put(32, 64, 8);  // e_phoff
    put(40, 200, 8); // e_shoff
    put(54, 56, 2);  // e_phentsize
    put(56, 1, 2);   // e_phnum
    put(58, 64, 2);  // e_shentsize
    put(60, 2, 2);   // e_shnum: table ends at 328
    // This segment ends at 0 + 150. The image size is the largest end of all parts: 328 for the
    // section table, 150 here and 450 for the first section, so 450. Counting the NOBITS section
    // would give 500 + 5000 = 5500.
    put(64 + 8, 0, 8);
    put(64 + 32, 150, 8);  // p_filesz
    put(200 + 4, 1, 4);    // PROGBITS
    put(200 + 24, 400, 8); // sh_offset
    put(200 + 32, 50, 8);  // sh_size: ends at 450
    put(264 + 4, 8, 4);    // NOBITS takes no file bytes
    put(264 + 24, 500, 8);
    put(264 + 32, 5000, 8);
    return f;
}

TEST(PackWriter, StubSizeAndStoredCrc)
{
    struct Case {
        const char *label;
        std::string stub;
        uint32_t size;
    };
    // For a plain MZ stub the size is (pages - 1) * 512 + last page: 512 + 52 = 564, 1024 + 0 =
    // 1024 and 0 + 100 = 100. ELF and PE stubs are measured by their own tables instead.
    const Case cases[] = {
        {"MZ, partial last page", mz_stub_words(52, 2, 700), 564},
        {"MZ, last-page word 0", mz_stub_words(0, 3, 1100), 1024},
        {"MZ, exact length", mz_stub_words(100, 1, 100), 100},
        {"ELF, NOBITS ignored", tiny_elf(), 450},
        {"PE, end of the last section", sample_pe_stub(0x1234), 0x1234},
        {"PE with more bytes behind its image", sample_pe_stub(0x1000) + "overlay", 0x1000},
    };
    ArchiveSpec a;
    // One archive serves all stubs: it is unsigned, so its header holds no position that depends
    // on the length of the stub.
    std::string arc = archive_bytes(a);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(stub_image_size(c.stub), c.size);
        std::string sfx = self_extractor_bytes(c.stub, a);
        // The stub is cut to its image before it is written, and the CRC that follows covers just
        // those bytes.
        std::string image = c.stub.substr(0, c.size);
        EXPECT_EQ(sfx, image + le32(bitwise_crc32(image)) + arc);
    }
    // An e_lfanew that leads to no "PE\0\0" leaves the MZ rule: (3 - 1) * 512 + 0x90.
    std::string not_pe = sample_pe_stub(0x1000);
    not_pe[0x81] = 'X';
    EXPECT_EQ(stub_image_size(not_pe), 0x490u);
    EXPECT_FALSE(is_windows_stub(not_pe));
    EXPECT_TRUE(is_windows_stub(sample_pe_stub(0x1000)));
    // With only 0x100 bytes left the section table is incomplete, so the size falls back to the MZ
    // rule: 1024 + 144 = 0x490.
    EXPECT_EQ(stub_image_size(sample_pe_stub(0x1000).substr(0, 0x100)), 0x490u); // table cut
    // The literal is split because E would otherwise be read as another hex digit of \x7F.
    EXPECT_EQ(stub_image_size(std::string("\x7F"
                                          "ELF",
                                          4)),
              0u); // unusable ELF
}

TEST(PackWriter, DosTimeFromUnix)
{
    const char *old = getenv("TZ");
    // Copied into a string, since the pointer from getenv() may no longer be valid once setenv()
    // has changed the variable.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    // The high word is the date, 2009-05-12, and the low word the time, 10:20:30 with seconds
    // halved. Times before 1980, where this format begins, become 1980-01-01 00:00, which is
    // 0x00210000.
    EXPECT_EQ(dos_time_from_unix(1242123630), 0x3AAC528Fu);
    EXPECT_EQ(dos_time_from_unix(0), 0x00210000u);
    EXPECT_EQ(dos_time_from_unix(-5000000000LL), 0x00210000u);
    // The sign in TZ is reversed: CET-1 is one hour east of UTC. tzset() makes the library read
    // the new value.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(dos_time_from_unix(1242123630), 0x3AAC5A8Fu); // local time: 11:20:30
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PackWriter, GarbledAndCompressedEntries)
{
    EntrySpec e;
    e.name = "G.BIN";
    e.data = std::string("\0\0\0\0\x10\xFF\x7F", 7);
    e.password = "abc";
    e.garble_modifier = 0xF0;
    std::string b = entry_bytes(e);
    const unsigned char *basic = (const unsigned char *)b.data() + 4;
    EXPECT_EQ(basic[4], 0x01);
    EXPECT_EQ(basic[7], 0xF0);
    EXPECT_EQ(b.substr(4 + 20, 4), le32(bitwise_crc32(e.data))); // CRC of the plain bytes
    std::string expected;
    // The key byte is the modifier plus a password character, modulo 256: 0xF0 + 'a' (0x61) =
    // 0x151, kept as 0x51. The leading zero bytes therefore become 51, 52, 53 and 51.
    for (size_t i = 0; i < e.data.size(); i++)
        expected.push_back((char)(e.data[i] ^ (char)(0xF0 + "abc"[i % 3])));
    EXPECT_EQ(b.substr(b.size() - 7), expected);

    EntrySpec dir;
    dir.name = "D";
    dir.file_type = 3;
    dir.password = "abc";
    EXPECT_EQ(entry_bytes(dir)[4 + 4], 0); // nothing to garble

    EntrySpec big;
    big.name = "R.TXT";
    big.data = std::string(5000, 'r');
    big.method = 2;
    std::string c = entry_bytes(big);
    EXPECT_EQ((unsigned char)c[4 + 5], 2);
    EXPECT_EQ(c.substr(4 + 16, 4), le32(5000));
    // The compressed size starts at 4 + 12 = 16. Three of its four bytes are enough for a value
    // expected to be below 200.
    uint32_t packed = (uint8_t)c[16] | (uint8_t)c[17] << 8 | (uint8_t)c[18] << 16;
    EXPECT_LT(packed, 200u);
    EXPECT_EQ(c.size(), 4 + 5u + 30 + 2 + 6 + packed);

    EntrySpec tiny; // does not shrink: stored
    tiny.name = "T";
    tiny.data = "x";
    tiny.method = 1;
    std::string t = entry_bytes(tiny);
    EXPECT_EQ(t[4 + 5], 0);
    EXPECT_EQ(t.back(), 'x');
}

TEST(PackWriter, SignedSelfExtractor)
{
    ArchiveSpec a;
    a.signature = "Signed";
    EntrySpec e;
    e.name = "F";
    e.data = "data";
    a.entries.push_back(e);
    std::string stub = mz_stub_words(52, 2, 564);
    std::string sfx = self_extractor_bytes(stub, a);
    // The envelope takes the last 120 bytes and is made from everything in front of it, stub
    // included.
    size_t prefix = sfx.size() - 120;
    EXPECT_EQ(sfx.substr(prefix), make_envelope(sfx.substr(0, prefix), "Signed"));
    EXPECT_EQ(sfx.substr(prefix - 4, 4), end_marker());
    // Skips the stub image of 564 bytes and the 4 bytes of its CRC.
    const std::string main = sfx.substr(568);
    EXPECT_EQ((unsigned char)main[4 + 4], 0x40);
    EXPECT_EQ(main.substr(4 + 20, 4), le32((uint32_t)prefix)); // absolute envelope position
    size_t basic = (uint8_t)main[2];
    // The envelope position is part of the header this CRC covers, so the CRC has to be computed
    // with the final position in place.
    EXPECT_EQ(main.substr(4 + basic, 4), le32(bitwise_crc32(main.substr(4, basic))));
}
