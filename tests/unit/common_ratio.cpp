// The compression ratio in thousandths, rounded as the listing, the totals and the progress
// indicator show it.
#include "common/ratio.h"

#include <gtest/gtest.h>

namespace
{

struct RatioCase {
    int32_t part, whole;
    unsigned expected;
};

TEST(Ratio, RoundsToTheNearestThousandth)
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

TEST(Ratio, ValuesBeyondSixteenBitsWrapWithoutTrapping)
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

} // namespace
