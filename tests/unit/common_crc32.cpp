// CRC-32: the table-driven update, and the fast computation of the output blocks, which must
// give the reference CRC-32 for every length, alignment and split of the data into blocks.
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (uint8_t)(seed >> 23);
    }
    return v;
}

uint32_t reference(uint32_t start, const uint8_t *p, size_t n)
{
    crc_build_table();
    return crc32_update(start, p, n);
}

uint32_t fast(uint32_t start, const uint8_t *p, size_t n)
{
    crc_register = start;
    crc_register = crc32_update_fast(crc_register, p, n);
    return crc_register;
}

TEST(Crc32Fast, SameAsReferenceForEveryLengthAndAlignment)
{
    std::vector<uint8_t> data = noise(26624 + 64, 7);
    // Below, at and around the widths of the folding steps (two steps of the widest one and
    // its tail), and whole windows.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; n++)
        lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 26623u, 26624u})
        lengths.push_back(n);
    // Every width of folding that this processor has, narrower ones too.
    for (int width = 0; width <= 3; width++) {
        crc32_fast_limit(width);
        for (size_t n : lengths)
            for (size_t offset = 0; offset < 17; offset += 5)
                for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u})
                    ASSERT_EQ(fast(start, data.data() + offset, n),
                              reference(start, data.data() + offset, n))
                        << "width " << width << " length " << n << " offset " << offset << " start "
                        << start;
    }
    crc32_fast_limit(3);
}

#if defined(__x86_64__)
// The wide folds must leave the registers' upper halves clean (XINUSE, XGETBV with ECX = 1):
// dirty ones slow every plain SSE instruction that follows, in the decoder and the packer.
TEST(Crc32Fast, WideFoldsLeaveNoUpperRegisterStateBehind)
{
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(13), "c"(1));
    if (!(a & 4))
        GTEST_SKIP() << "this processor does not report which register state is in use";
    std::vector<uint8_t> data = noise(4096, 3);
    for (int width = 2; width <= 3; width++) {
        crc32_fast_limit(width);
        fast(0xFFFFFFFFu, data.data(), data.size());
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
        // Bit 2: the upper halves of the 16 vector registers; bit 6: their upper 256 bits.
        EXPECT_EQ(lo & 0x44u, 0u) << "width " << width;
    }
    crc32_fast_limit(3);
}
#endif

TEST(Crc32Fast, BlocksInAnySplitGiveTheCrcOfTheWhole)
{
    std::vector<uint8_t> data = noise(100000, 99);
    uint32_t whole = ~reference(0xFFFFFFFFu, data.data(), data.size());
    const size_t splits[][3] = {{26624, 26624, 26624}, {1, 63, 64}, {65, 127, 4096}, {7, 26624, 1}};
    for (const auto &s : splits) {
        crc_register = 0xFFFFFFFFu;
        size_t at = 0, k = 0;
        while (at < data.size()) {
            size_t n = s[k++ % 3];
            if (n > data.size() - at)
                n = data.size() - at;
            crc_register = crc32_update_fast(crc_register, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(~crc_register, whole) << s[0] << " " << s[1] << " " << s[2];
    }
}

TEST(Crc32Fast, KnownValues)
{
    // The check value of this CRC, and 64 copies of it (long enough for the folding path).
    std::string text = "123456789";
    EXPECT_EQ(~fast(0xFFFFFFFFu, (const uint8_t *)text.data(), text.size()), 0xCBF43926u);
    std::string many;
    for (int i = 0; i < 64; i++)
        many += text;
    EXPECT_EQ(~fast(0xFFFFFFFFu, (const uint8_t *)many.data(), many.size()),
              ~reference(0xFFFFFFFFu, (const uint8_t *)many.data(), many.size()));
    std::vector<uint8_t> ones(4096, 0xFF);
    EXPECT_EQ(~fast(0xFFFFFFFFu, ones.data(), ones.size()),
              ~reference(0xFFFFFFFFu, ones.data(), ones.size()));
}

TEST(Crc32, TableGivesTheCheckValue)
{
    crc_build_table();
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

} // namespace
