// The byte fetch of the bit input seen from outside: it hands out the byte that follows the
// 16-bit look-ahead, counts it off compressed_size, and gives 0 once the data is used up.
#include "decode/decode.h"

#include "common/state.h"
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ReviewDecodeBits, DISABLED_FetchGivesTheByteBehindTheLookAheadAndCountsItOff)
{
    TempDir dir;
    write_file(dir.file("data"), std::string("\x01\x02\x03\x04", 4) + "HDR");
    reset_run_state();
    archive.file = fs_open(dir.file("data").c_str(), "rb");
    ASSERT_NE(archive.file, nullptr);
    header.compressed_size = 4;
    start_bit_input(); // the look-ahead holds bytes 1 and 2
    EXPECT_EQ(header.compressed_size, 2);
    EXPECT_EQ(fetch_compressed_byte(), 0x03);
    EXPECT_EQ(header.compressed_size, 1);
    EXPECT_EQ(fetch_compressed_byte(), 0x04);
    EXPECT_EQ(header.compressed_size, 0);
    EXPECT_EQ(fetch_compressed_byte(), 0x00) << "past the data the fetch gives 0";
    EXPECT_EQ(header.compressed_size, 0);
    fs_close(archive.file);
    archive.file = nullptr;
}

} // namespace
