// The packed DOS date-time: packing with its clamps, and the text the listing shows.
#include "common/dos_time.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{

TEST(DosTime, PacksAndClamps)
{
    struct Case {
        int y, mo, d, h, mi, s;
        uint32_t packed;
    };
    const Case cases[] = {
        {2009, 5, 12, 10, 20, 30, 0x3AAC528Fu},
        {2009, 5, 12, 10, 20, 31, 0x3AAC528Fu}, // odd seconds round down
        {1980, 1, 1, 0, 0, 0, 0x00210000u},
        {1979, 12, 31, 23, 59, 59, 0x00210000u}, // clamped up
        {2107, 12, 31, 23, 59, 58, 0xFF9FBF7Du},
        {2150, 6, 1, 0, 0, 0, 0xFF9FBF7Du}, // clamped down
    };
    for (const Case &c : cases)
        EXPECT_EQ(dos_time(c.y, c.mo, c.d, c.h, c.mi, c.s), c.packed) << c.y;
}

TEST(DosTime, FormatsEveryFieldAsStored)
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

} // namespace
