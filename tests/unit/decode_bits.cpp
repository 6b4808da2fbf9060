// The bit input: bit order, take_bits(0), zero bits past the data, the byte count it leaves
// in compressed_size and where it leaves the stream.
#include "decode/bit_input.h"
#include "decode/data_pass.h"

#include "common/state.h"
#include "platform/platform.h"
#include "tests/support/bitwriter.h"
#include "tests/support/run.h"

#include "pack/encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct BitsTest : ::testing::Test {
    TempDir dir;
    void open_data(const std::string &data, const std::string &behind, int32_t size)
    {
        write_file(dir.file("data"), data + behind);
        reset_run_state();
        archive.file = fs_open(dir.file("data").c_str(), "rb");
        ASSERT_NE(archive.file, nullptr);
        header.compressed_size = size;
    }
    void TearDown() override
    {
        if (archive.file)
            fs_close(archive.file);
        archive.file = nullptr;
    }
};

TEST_F(BitsTest, TakesBitsMostSignificantFirstAndZerosPastTheData)
{
    BitWriter w;
    w.put(0x5, 3);
    w.put(0x1234, 16);
    w.put(0x1, 1);
    w.put(0x7F, 7);
    w.put(0x2AB, 10); // 37 bits: 5 bytes
    open_data(w.bytes, "HEADER", (int32_t)w.bytes.size());
    start_bit_input();
    EXPECT_EQ(header.compressed_size, 3); // two bytes fetched
    EXPECT_EQ(take_bits(0), 0u);
    EXPECT_EQ(header.compressed_size, 3);
    EXPECT_EQ(take_bits(3), 0x5u);
    EXPECT_EQ(header.compressed_size, 2);
    EXPECT_EQ(take_bits(16), 0x1234u);
    EXPECT_EQ(take_bits(0), 0u);
    EXPECT_EQ(take_bits(1), 1u);
    EXPECT_EQ(take_bits(7), 0x7Fu);
    EXPECT_EQ(header.compressed_size, 0);
    EXPECT_EQ(take_bits(10), 0x2ABu);
    for (int i = 0; i < 100; i++) // 200 bytes: the zeros come in several refills
        EXPECT_EQ(take_bits(16), 0u) << "past the end the stream reads zero bits";
    finish_bit_input();
    EXPECT_EQ(header.compressed_size, 0);
    EXPECT_EQ(fs_tell(archive.file), 5) << "the next header's bytes stay unread";
    EXPECT_EQ(fs_getc(archive.file), 'H');
}

TEST_F(BitsTest, ZerosPastTheDataWhateverTheBlockHeldBefore)
{
    // An entry of ones leaves them in the block; the short entry after it reads zeros behind
    // its own byte, however far it reads.
    open_data(std::string(3000, '\xFF'), "", 3000);
    start_bit_input();
    for (int i = 0; i < 1500; i++)
        ASSERT_EQ(take_bits(16), 0xFFFFu);
    finish_bit_input();
    fs_close(archive.file);
    open_data("\x81", "", 1);
    start_bit_input();
    EXPECT_EQ(take_bits(8), 0x81u);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(take_bits(16), 0u) << "at byte " << 1 + 2 * i;
    finish_bit_input();
    EXPECT_EQ(header.compressed_size, 0);
    EXPECT_EQ(fs_tell(archive.file), 1);
}

TEST_F(BitsTest, LeavesTheStreamWhereAByteWiseInputWould)
{
    // 20,000 bytes of data of which 100 bits are consumed: a byte-wise input has fetched
    // (100 + 16) / 8 rounded up = 15 bytes.
    std::string data(20000, '\x55');
    open_data(data, "", (int32_t)data.size());
    start_bit_input();
    for (int i = 0; i < 10; i++)
        take_bits(10);
    finish_bit_input();
    EXPECT_EQ(header.compressed_size, 20000 - 15);
    EXPECT_EQ(fs_tell(archive.file), 15);
}

TEST_F(BitsTest, FileEndingInsideTheDataGivesBytesFF)
{
    open_data("\x12", "", 4);
    start_bit_input();
    EXPECT_EQ(take_bits(16), 0x12FFu);
    EXPECT_EQ(take_bits(16), 0xFFFFu);
    EXPECT_EQ(take_bits(16), 0u);
    finish_bit_input();
    EXPECT_EQ(fs_tell(archive.file), 1);
    EXPECT_EQ(header.compressed_size, 0);
}

TEST_F(BitsTest, GarbledBytesAreUnscrambledAcrossReadBlocks)
{
    // Longer than two read blocks, with a three-character password.
    std::string plain;
    for (int i = 0; i < 2 * IN_BLOCK_SIZE + 5000; i++)
        plain.push_back((char)(i * 7 + i / 256));
    std::string stored = plain;
    kovpack::garble(stored, "abc", 0x31);
    open_data(stored, "", (int32_t)stored.size());
    options.garble_password = "abc";
    header.is_garbled = true;
    header.garble_modifier = 0x31;
    reset_garble_cursor();
    start_bit_input();
    for (size_t i = 0; i < plain.size(); i++)
        ASSERT_EQ(take_bits(8), (uint8_t)plain[i]) << i;
}

} // namespace
