/*
 * Checks how DOS paths turn into host paths, which DOS version is reported, how the program finds
 * its own path, and how drive and directory changes move the process. Tests that depend on a
 * KOVSFX_ variable hold an EnvGuard, whose destructor restores the earlier value even when an
 * ASSERT leaves the test early. The table-driven tests change the variable between rows, so they
 * pass only if each call sees the current value. The last test moves the working directory of the
 * whole process, so it records the starting point first and goes back to it.
 */
#include "platform/platform.h"
#include "tests/unit/platform_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{

struct HostPathCase {
    const char *dos;
    const char *drive_c; // KOVSFX_DRIVE_C, or null for unset
    const char *host;
};

} // namespace

TEST(PlatformHostPath, ConvertsSeparatorsAndDrives)
{
    const HostPathCase cases[] = {
        {"FOO\\BAR.TXT", nullptr, "FOO/BAR.TXT"},
        {"\\ROOT\\A", nullptr, "/ROOT/A"},
        {"a/b\\c", nullptr, "a/b/c"},
        {"", nullptr, ""},
        // Unset drive: the prefix is dropped.
        {"C:\\FOO", nullptr, "/FOO"},
        {"C:FOO", nullptr, "FOO"},
        {"C:", nullptr, ""},
        // Set drive: exactly one separator joins.
        {"C:\\FOO", "/tmp/d", "/tmp/d/FOO"},
        {"C:FOO", "/tmp/d", "/tmp/d/FOO"},
        {"c:foo\\bar", "/tmp/d", "/tmp/d/foo/bar"},
        {"C:", "/tmp/d", "/tmp/d"},
        {"C:\\", "/tmp/d/", "/tmp/d"},
        {"C:\\FOO", "/tmp/d/", "/tmp/d/FOO"},
        {"C:\\FOO", "/", "/FOO"},
        {"C:", "/", "/"},
        // Other drive letters are not C.
        {"D:\\X", "/tmp/d", "/X"},
        // Not a drive prefix: a digit, or a colon later on.
        {"1:\\X", "/tmp/d", "1:/X"},
        {"AB:X", "/tmp/d", "AB:X"},
        // Backslashes inside the name are separators, nothing else changes.
        {"DIR\\A B;$'\".TXT", nullptr, "DIR/A B;$'\".TXT"},
    };
    EnvGuard c("KOVSFX_DRIVE_C");
    EnvGuard d("KOVSFX_DRIVE_D");
    // The "D:\\X" row expects its prefix to be dropped, so D must be unset whatever the caller's
    // environment holds.
    d.set(nullptr);
    for (const HostPathCase &t : cases) {
        c.set(t.drive_c);
        char buf[256];
        // With no zero byte left in the buffer, the comparison below holds only if the call writes
        // its own terminator, even for an empty result.
        memset(buf, 'x', sizeof buf);
        ASSERT_EQ(plat_host_path(t.dos, buf, sizeof buf), 0) << t.dos;
        EXPECT_STREQ(buf, t.host) << t.dos << " with C=" << (t.drive_c ? t.drive_c : "(unset)");
    }
}

TEST(PlatformHostPath, ResultThatDoesNotFitIsRefused)
{
    EnvGuard c("KOVSFX_DRIVE_C");
    c.set("/tmp/drive");
    char buf[16];
    // "/tmp/drive/ABCD" is 15 characters plus the NUL: fits exactly.
    EXPECT_EQ(plat_host_path("C:\\ABCD", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/tmp/drive/ABCD");
    // One character more makes 16 plus the NUL, which is 17 bytes for a buffer of 16.
    EXPECT_EQ(plat_host_path("C:\\ABCDE", buf, sizeof buf), -1);
    EXPECT_EQ(plat_host_path("0123456789ABCDEF", buf, sizeof buf), -1);
    c.set("/a/very/long/drive/directory");
    // The drive's directory alone is 28 characters, so even a bare prefix can overflow.
    EXPECT_EQ(plat_host_path("C:", buf, sizeof buf), -1);
}

TEST(PlatformVersion, DefaultAndOverride)
{
    struct {
        const char *env;
        // Major number in the low byte, minor in the high byte: "6.3" gives 0x0306. The minor part
        // is a whole number, so "2.11" gives 0x0B02. Malformed text falls back to 7.10.
        uint16_t version;
    } cases[] = {
        {nullptr, 7 | 10 << 8}, {"6.3", 6 | 3 << 8}, {"2.11", 2 | 11 << 8}, {"5.0", 5 | 0 << 8},
        {"bad", 7 | 10 << 8},   {"6.", 7 | 10 << 8}, {"6.3x", 7 | 10 << 8},
    };
    EnvGuard v("KOVSFX_DOS_VERSION");
    for (const auto &t : cases) {
        v.set(t.env);
        EXPECT_EQ(plat_dos_version(), t.version) << (t.env ? t.env : "(unset)");
    }
}

TEST(PlatformOwnPath, ArgumentWordWithDirectoryIsKept)
{
    char buf[64];
    EXPECT_EQ(plat_own_path("./GAME.EXE", buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "./GAME.EXE");
    // Cut to size - 1 characters.
    char small[5];
    // The result counts the characters stored, 4, not the 8 of the full path.
    EXPECT_EQ(plat_own_path("/a/b/c/d", small, sizeof small), 4);
    EXPECT_STREQ(small, "/a/b");
}

TEST(PlatformOwnPath, BareNameGivesTheRunningExecutable)
{
    char buf[512], expect[512];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", expect, sizeof expect - 1);
    ASSERT_GT(n, 0);
    expect[n] = 0;
    EXPECT_EQ(plat_own_path("kovsfx", buf, sizeof buf), (int)n);
    EXPECT_STREQ(buf, expect);
    EXPECT_EQ(plat_own_path(nullptr, buf, sizeof buf), (int)n);
}

static std::string current_directory()
{
    char buf[512];
    // "(failed)" can't equal an absolute path, so a failed query shows up in the comparisons.
    return plat_get_current_directory(buf, sizeof buf) == 0 ? std::string(buf) : "(failed)";
}

TEST(PlatformDirectories, ChangeAndQuery)
{
    std::string start = current_directory();
    char tmpl[] = "/tmp/kovplat.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string sub = std::string(tmpl) + "/SUB";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    char real[512];
    // The directory query is compared with a resolved path, since /tmp may itself be a symbolic
    // link.
    ASSERT_NE(realpath(tmpl, real), nullptr);
    std::string root = real;

    EnvGuard c("KOVSFX_DRIVE_C");
    c.set(tmpl);
    // Drives count from A as 0, so 2 is C.
    EXPECT_EQ(plat_set_drive(2), 0);
    EXPECT_EQ(current_directory(), root);
    EXPECT_EQ(plat_change_directory("SUB"), 0);
    EXPECT_EQ(current_directory(), root + "/SUB");
    EXPECT_EQ(plat_change_directory("C:"), 0); // drive C's directory itself
    EXPECT_EQ(current_directory(), root);
    EXPECT_EQ(plat_change_directory("C:\\SUB\\"), 0);
    EXPECT_EQ(current_directory(), root + "/SUB");
    EXPECT_EQ(plat_change_directory("C:\\MISSING"), -1);
    EXPECT_EQ(current_directory(), root + "/SUB");
    // A drive without a directory of its own changes nothing.
    c.set(nullptr);
    EXPECT_EQ(plat_set_drive(2), 0);
    EXPECT_EQ(current_directory(), root + "/SUB");
    // The remembered directory goes back in as a path.
    EXPECT_EQ(plat_change_directory(root.c_str()), 0);
    EXPECT_EQ(current_directory(), root);
    // Too small a buffer is a failure, not a cut path.
    char tiny[3];
    EXPECT_EQ(plat_get_current_directory(tiny, sizeof tiny), -1);

    // Step out before the cleanup, which removes SUB first because rmdir takes only empty
    // directories.
    ASSERT_EQ(plat_change_directory(start.c_str()), 0);
    rmdir(sub.c_str());
    rmdir(tmpl);
}
