// The attribute services on directories: DOS keeps a read-only directory open to new files,
// so the host must not take its write bits away.
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace
{

TEST(ReviewPlatformAttributes, ReadOnlyDirectoryKeepsItsWriteBits)
{
    TempDir dir;
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    for (auto set : {dos_set_attributes, lfn_set_attributes}) {
        ASSERT_EQ(set(sub.c_str(), 0x13), 0);
        struct stat st;
        ASSERT_EQ(stat(sub.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        bool kept = setxattr(sub.c_str(), "user.probe", "1", 1, 0) == 0;
        // Where the extended attribute is kept, the bit comes back with the others.
        EXPECT_EQ(dos_get_attributes(sub.c_str()), kept ? 0x13 : 0x10);
        ASSERT_EQ(set(sub.c_str(), 0x10), 0);
        EXPECT_EQ(dos_get_attributes(sub.c_str()), 0x10);
    }
    // A directory whose write bits are gone still reads as read-only.
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    EXPECT_EQ(dos_get_attributes(sub.c_str()) & 0x01, 0x01);
    chmod(sub.c_str(), 0755);
}

} // namespace
