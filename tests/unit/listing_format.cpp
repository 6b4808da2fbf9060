// The listing's formatters: the ratio in thousandths, the date text and the attribute text.
#include "common/dos_time.h"
#include "common/ratio.h"
#include "process/listing.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{

struct RatioCase {
    int32_t part, whole;
    unsigned expected;
};

TEST(ListingRatio, RoundsToTheNearestThousandth)
{
    const RatioCase cases[] = {
        {3083, 7225, 427}, // a typical text file
        {5, 0, 0},         // no original size
        {0, 0, 0},
        {0, 7225, 0},
        {7225, 7225, 1000},             // equal sizes
        {1000, 999, 1001},              // grown on packing
        {1999, 2000, 1000},             // rounds up to the next thousandth
        {1, 2000, 1},                   // half a thousandth rounds up
        {1, 2001, 0},                   // just under half rounds down
        {300000000, 400000000, 750},    // whole divided three times
        {214748364, 214748364, 1000},   // the largest part that is still tenfolded
        {214748365, 300000000, 716},    // one above: whole loses a factor instead
        {2147483647, 2147483647, 1000}, // the sum overflows: both halved
        {65, 1, 65000},
    };
    for (const RatioCase &c : cases)
        EXPECT_EQ(ratio_thousandths(c.part, c.whole), c.expected) << c.part << " of " << c.whole;
}

TEST(ListingRatio, ValuesBeyondSixteenBitsWrapWithoutTrapping)
{
    // 66 of 1 is 66,000 thousandths: the 16-bit result keeps the low bits.
    EXPECT_EQ(ratio_thousandths(66, 1), (uint16_t)66000u);
    // Negative sizes only come from damaged headers; none of them may trap.
    const int32_t odd[] = {-1, -2, -7225, INT32_MIN, INT32_MIN + 1, INT32_MAX};
    for (int32_t part : odd)
        for (int32_t whole : odd)
            (void)ratio_thousandths(part, whole);
    EXPECT_EQ(ratio_thousandths(-1000, -1000), 1000u);
}

TEST(ListingDateTime, FormatsEveryFieldAsStored)
{
    struct {
        uint32_t stamp;
        const char *text;
    } cases[] = {
        {0x3AAC528Fu, "2009-05-12 10:20:30"},
        {0, "1980-00-00 00:00:00"},
        {0xFFFFFFFFu, "2107-15-31 31:63:62"}, // no range tests: the widest fields still fit
    };
    for (const auto &c : cases) {
        char buf[32];
        memset(buf, 'x', sizeof buf);
        format_date_time(buf, c.stamp);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[20], 'x') << "wrote past the 20-character text";
    }
}

TEST(ListingAttributes, OneLetterPerRestoredBit)
{
    struct {
        uint16_t mode;
        const char *text;
    } cases[] = {
        {0x00, "---W"}, {0x20, "A--W"}, {0x27, "ASHR"},
        {0x03, "--HR"}, {0x04, "-S-W"}, {0xFFD8, "---W"}, // directory and unknown bits are ignored
    };
    for (const auto &c : cases) {
        char buf[5] = "zzzz";
        EXPECT_EQ(attribute_text(buf, c.mode), buf);
        EXPECT_STREQ(buf, c.text) << std::hex << c.mode;
    }
}

} // namespace
