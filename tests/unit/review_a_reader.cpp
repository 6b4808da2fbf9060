// The header reader at the end marker.
#include "archive/archive.h"
#include "common/crc32.h"
#include "common/state.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

namespace
{

// The first read returns 1 for a real header, the second 0 for the end marker. The marker clears
// basic_header_size, but the names and CRC of the entry before it stay readable.
TEST(ReviewReader, EndMarkerGivesSizeZeroAndKeepsTheRest)
{
    TempDir dir;
    crc_build_table();
    reset_run_state();
    kovpack::HeaderFields h;
    h.name = "DOCS\\A.TXT";
    // With no packed data, the end marker follows the header directly and the second read needs no
    // skip.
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
    // Reading the marker consumes exactly its four bytes.
    EXPECT_EQ(fs_tell(archive.file), (long)(kovpack::header_block(h).size() + 4));
    fs_close(archive.file);
    archive.file = nullptr;
}

} // namespace
