// The header reader on hand-made header blocks: post-processing of names, the extra time
// fields, dual names and the foreign-host rules.
#include "archive/reader.h"
#include "common/crc32.h"
#include "common/state.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

namespace
{

using kovpack::HeaderFields;

// The reader works on the globals `archive` and `header`, so SetUp puts the run state back before
// each test and turns long names on. A test can then change a flag such as dual_names without
// affecting the next one.
struct HeaderReader : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        crc_build_table();
        reset_run_state();
        long_names_in_use = true;
    }
    void TearDown() override
    {
        // A failed ASSERT leaves read() early with the file still open, and MainHeaderFlags leaves
        // closing to this place.
        if (archive.file)
            fs_close(archive.file);
        archive.file = nullptr;
    }
    // Reads one file header from a file that holds just that block.
    void read(const HeaderFields &h)
    {
        write_file(dir.file("h.bin"), kovpack::header_block(h));
        archive.file = fs_open(dir.file("h.bin").c_str(), "rb");
        ASSERT_NE(archive.file, nullptr);
        ASSERT_EQ(read_header(0), 1);
        EXPECT_EQ(fs_tell(archive.file), (long)kovpack::header_block(h).size());
        fs_close(archive.file);
        archive.file = nullptr;
    }
};

TEST_F(HeaderReader, NamesOfNativeAndForeignHosts)
{
    // For host 0 the expected start comes from the name itself: "DOCS\README.TXT" has 0 stored but
    // yields 5, just after the backslash. With flag 0x10 slashes also turn into backslashes.
    // Clearing bit 7 makes 0xE9 into 0x69, the letter i, hence "cafi". A stored start outside the
    // name is still reported unchanged: 99 gives an empty base name, and -3 gives the whole name.
    const struct {
        uint8_t host, flags;
        int16_t stored_start;
        std::string name;
        const char *entry_name;
        const char *base_name;
        int16_t name_start;
    } cases[] = {
        {0, 0, 0, "DOCS\\README.TXT", "DOCS\\README.TXT", "README.TXT", 5},
        {0, 0x10, 0, "a/b/c", "a\\b\\c", "c", 4},
        {0, 0, 0, "C:X.TXT", "C:X.TXT", "X.TXT", 2},
        {0, 0, 0, "caf\xE9", "caf\xE9", "caf\xE9", 0}, // native: 8-bit names kept
        {3, 0, 0, "caf\xE9", "cafi", "cafi", 0},       // foreign: bit 7 cleared
        {3, 0, 0, "dir\\x", "dir\\x", "dir\\x", 0},    // foreign: stored start kept
        {3, 0, 4, "dir\\x", "dir\\x", "x", 4},
        {3, 0, 99, "ab", "ab", "", 99}, // kept inside the name
        {3, 0, -3, "ab", "ab", "ab", -3},
        // UNIX on a POSIX host: 8-bit names kept, the stored start as for any other host
        {2, 0, 2, "d\\caf\xC3\xA9", "d\\caf\xC3\xA9", "caf\xC3\xA9", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeaderFields h;
        h.host_os = c.host;
        h.flags = c.flags;
        h.name = c.name;
        h.name_start = c.stored_start;
        read(h);
        EXPECT_STREQ(header.entry_name, c.entry_name);
        EXPECT_STREQ(header.base_name, c.base_name);
        EXPECT_EQ(header.name_start, c.name_start);
    }
}

// Both reads use the same two times and differ in the declared size: at 45 the times come back as
// zero, at 46 as stored.
TEST_F(HeaderReader, ExtraTimeFieldsNeedFirstHeaderSize46)
{
    HeaderFields h;
    h.name = "A";
    h.access_time = 0x11111111;
    h.creation_time = 0x22222222;
    h.first_header_size = 45;
    read(h);
    EXPECT_EQ(header.access_time, 0u);
    EXPECT_EQ(header.creation_time, 0u);
    h.first_header_size = 46;
    read(h);
    EXPECT_EQ(header.access_time, 0x11111111u);
    EXPECT_EQ(header.creation_time, 0x22222222u);
}

TEST_F(HeaderReader, DualNamesSwapOnlyWithLongNames)
{
    HeaderFields h;
    h.name = "LONGNA~1.TXT";
    h.comment = "Long name.txt";
    // Set by hand because no main header is read here; MainHeaderFlags shows the flag being taken
    // from one.
    archive.dual_names = true;
    read(h);
    EXPECT_STREQ(header.entry_name, "Long name.txt");
    EXPECT_STREQ(header.entry_comment, "LONGNA~1.TXT");
    long_names_in_use = false;
    read(h);
    EXPECT_STREQ(header.entry_name, "LONGNA~1.TXT");
    EXPECT_STREQ(header.entry_comment, "Long name.txt");
}

// The name loses 89 of its 600 characters, yet the comment after it arrives whole, and read()
// checks that the file position is at the end of the full block. Cutting a text must not shift
// what follows it.
TEST_F(HeaderReader, LongTextsAreCut)
{
    HeaderFields h;
    h.name = std::string(600, 'n');
    h.comment = std::string(1900, 'c');
    read(h);
    EXPECT_EQ(std::string(header.entry_name), std::string(511, 'n'));
    EXPECT_EQ(std::string(header.entry_comment), std::string(1900, 'c'));
}

TEST_F(HeaderReader, MainHeaderFlags)
{
    HeaderFields h;
    h.file_type = 2;
    h.name = "M";
    // Sets bits 0x80 and 0x40 together, so the two flag checks below do not tell which bit stands
    // for which.
    h.flags = 0xC0;
    // In a main header this field carries the envelope position, so 12345 must come back there.
    h.file_crc = 12345;
    write_file(dir.file("m.bin"), kovpack::header_block(h) + kovpack::end_marker());
    archive.file = fs_open(dir.file("m.bin").c_str(), "rb");
    ASSERT_EQ(read_header(1), 1);
    EXPECT_TRUE(archive.archive_secured);
    EXPECT_EQ(archive.envelope_position, 12345u);
    EXPECT_TRUE(archive.dual_names);
    // The end marker leaves the header as it was.
    ASSERT_EQ(read_header(0), 0);
    EXPECT_STREQ(header.entry_name, "M");
}

TEST(NameStart, LastSeparatorOfThree)
{
    EXPECT_EQ(find_name_start("README"), 0);
    // The separators stand at 1, 3 and 5, so the name starts at 6. In the next case the last
    // separator ends the text, and the start equals the length, 3.
    EXPECT_EQ(find_name_start("A\\B/C:D"), 6);
    EXPECT_EQ(find_name_start("A:\\"), 3);
}

// Does its own set-up because it does not use the fixture. The first read fills the header; the
// second meets the end marker, returns 0 and clears the basic header size, while the names and the
// CRC keep their earlier values.
TEST(HeaderReaderEnd, EndMarkerGivesSizeZeroAndKeepsTheRest)
{
    TempDir dir;
    crc_build_table();
    reset_run_state();
    kovpack::HeaderFields h;
    h.name = "DOCS\\A.TXT";
    h.compressed_size = 0;
    h.original_size = 0;
    h.file_crc = 0xCAFEF00Du;
    write_file(dir.file("h.bin"), kovpack::header_block(h) + kovpack::end_marker());
    archive.file = fs_open(dir.file("h.bin").c_str(), "rb");
    ASSERT_NE(archive.file, nullptr);
    ASSERT_EQ(read_header(0), 1);
    EXPECT_EQ(header.basic_header_size, kovpack::basic_header_bytes(h).size());
    ASSERT_EQ(read_header(0), 0);
    EXPECT_EQ(header.basic_header_size, 0u);
    EXPECT_STREQ(header.entry_name, "DOCS\\A.TXT");
    EXPECT_STREQ(header.base_name, "A.TXT");
    EXPECT_EQ(header.file_crc, 0xCAFEF00Du);
    // The marker takes four bytes, and the reader must stop right behind them.
    EXPECT_EQ(fs_tell(archive.file), (long)(kovpack::header_block(h).size() + 4));
    fs_close(archive.file);
    archive.file = nullptr;
}

} // namespace
