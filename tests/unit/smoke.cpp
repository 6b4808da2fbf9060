/*
 * Checks the CRC-32 routine against the standard value for "123456789".
 */
#include "common/crc32.h"

#include <gtest/gtest.h>

TEST(Crc32, StandardCheckValue)
{
    crc_build_table();
    // crc32_update leaves the final complement to its caller.
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}
