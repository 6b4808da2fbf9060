#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "tests/support/run.h"
#include "tests/support/sample_data.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace
{

// True when the directory's file system keeps user extended attributes.
bool xattrs_supported(const std::string &dir)
{
    std::string probe = dir + "/.xattr-probe";
    write_file(probe, "");
    bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
}

uint32_t stamp(int year, int month, int day, int hour, int minute, int second)
{
    return (uint32_t)(year - 1980) << 25 | (uint32_t)month << 21 | (uint32_t)day << 16 |
           (uint32_t)hour << 11 | (uint32_t)minute << 5 | (uint32_t)(second / 2);
}

} // namespace

TEST(PlatformAttributes, ReadFromTypeAndPermissions)
{
    TempDir dir;
    write_file(dir.file("plain"), "x");
    write_file(dir.file("ro"), "x");
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("rosub").c_str(), 0555), 0);
    EXPECT_EQ(dos_get_attributes(dir.file("plain").c_str()), 0x20);
    EXPECT_EQ(dos_get_attributes(dir.file("ro").c_str()), 0x21);
    EXPECT_EQ(dos_get_attributes(dir.file("sub").c_str()), 0x10);
    EXPECT_EQ(dos_get_attributes(dir.file("rosub").c_str()), 0x11);
    EXPECT_EQ(dos_get_attributes(dir.file("missing").c_str()), -1);
    EXPECT_EQ(lfn_get_attributes(dir.file("ro").c_str()), 0x21);
    std::string dos = dir.path + "\\sub";
    EXPECT_EQ(dos_get_attributes(dos.c_str()), 0x10);
}

TEST(PlatformAttributes, ReadOnlyRoundTrip)
{
    TempDir dir;
    const std::string path = dir.file("f");
    write_file(path, "x");
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    for (auto set : {dos_set_attributes, lfn_set_attributes}) {
        ASSERT_EQ(set(path.c_str(), 0x01), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u); // every write bit cleared, reading kept
        EXPECT_EQ(dos_get_attributes(path.c_str()) & 0x01, 0x01);
        EXPECT_EQ(fs_open(path.c_str(), "wb"), nullptr);

        mode_t old = umask(0022);
        ASSERT_EQ(set(path.c_str(), 0x00), 0);
        umask(old);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u); // the owner's write bit comes back
        EXPECT_EQ(dos_get_attributes(path.c_str()) & 0x01, 0);
        FileStream *f = fs_open(path.c_str(), "rb+");
        ASSERT_NE(f, nullptr);
        fs_close(f);
    }
    // Even a mask that forbids the owner's write bit cannot leave the file read-only.
    ASSERT_EQ(dos_set_attributes(path.c_str(), 0x01), 0);
    mode_t old = umask(0222);
    ASSERT_EQ(dos_set_attributes(path.c_str(), 0x20), 0);
    umask(old);
    EXPECT_EQ(dos_get_attributes(path.c_str()) & 0x01, 0);
    EXPECT_EQ(dos_set_attributes(dir.file("missing").c_str(), 0x01), -1);
}

TEST(PlatformAttributes, HiddenSystemArchiveKeptInExtendedAttribute)
{
    TempDir dir;
    if (!xattrs_supported(dir.path))
        GTEST_SKIP() << "file system keeps no user extended attributes";
    const std::string path = dir.file("f");
    write_file(path, "x");
    struct {
        uint16_t set;
        int get;
        const char *stored;
    } cases[] = {
        {0x02, 0x02, "0x2"},
        {0x04, 0x04, "0x4"},
        {0x20, 0x20, "0x20"},
        {0x26, 0x26, "0x26"},
        {0x27, 0x27, "0x26"},
        {0x00, 0x00, "0x0"},
        {0xFFF6, 0x26, "0x26"}, // directory and unknown
                                // bits are not passed on
        {0x21, 0x21, "0x20"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(dos_set_attributes(path.c_str(), c.set), 0) << c.set;
        EXPECT_EQ(dos_get_attributes(path.c_str()), c.get) << c.set;
        char text[32] = {0};
        ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
        ASSERT_GT(n, 0);
        EXPECT_STREQ(text, c.stored);
        dos_set_attributes(path.c_str(), 0); // clear read-only for the next case
    }
    // A directory keeps its hidden bit too.
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(dos_set_attributes(dir.file("d").c_str(), 0x12), 0);
    EXPECT_EQ(dos_get_attributes(dir.file("d").c_str()), 0x12);
    // A text written by someone else is read as hex; one without a number leaves the
    // archive bit that a file without the attribute has.
    struct {
        const char *stored;
        int get;
    } foreign[] = {
        {"0x6", 0x06}, {"0X26", 0x26}, {"26", 0x26}, {"a", 0x02}, {"0x2F", 0x26}, {" +0x4", 0x04},
        {"0x", 0x00},  {"0x4z", 0x04}, {"zz", 0x20}, {"", 0x20},  {"-0x2", 0x20}, {"\t0x22", 0x22},
    };
    for (const auto &c : foreign) {
        ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", c.stored, strlen(c.stored), 0), 0);
        EXPECT_EQ(dos_get_attributes(path.c_str()), c.get) << '"' << c.stored << '"';
    }
}

TEST(PlatformAttributes, SetSucceedsWhereExtendedAttributesAreRefused)
{
    // The host refuses user extended attributes on a FIFO: the hidden bit is dropped, the
    // set still succeeds.
    TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    ASSERT_NE(setxattr(path.c_str(), "user.probe", "1", 1, 0), 0);
    EXPECT_EQ(dos_set_attributes(path.c_str(), 0x02), 0);
    EXPECT_EQ(dos_get_attributes(path.c_str()), 0x00);
    EXPECT_EQ(dos_set_attributes(path.c_str(), 0x03), 0);
    EXPECT_EQ(dos_get_attributes(path.c_str()), 0x01); // read-only is kept all the same
}

// A directory that the run makes starts empty, so a name in it that the run has not met is
// missing without a look. Every way of meeting a name makes the next lookup a real one: under
// another letter case, through another path to the directory, by making or renaming it.
TEST(PlatformAttributes, NamesInAMadeDirectoryAreLookedAtOnceMet)
{
    enum Meeting { LOOKUP, RENAME, PROGRAM };
    struct Case {
        const char *what;
        Meeting meeting;
        const char *met, *on_disk; // met by this path, then there as made/on_disk
    } cases[] = {
        {"looked up", LOOKUP, "made/a.txt", "a.txt"},
        {"looked up in another letter case", LOOKUP, "made/B.TXT", "b.txt"},
        {"looked up through a dot", LOOKUP, "made/./c.txt", "c.txt"},
        {"looked up through a doubled separator", LOOKUP, "made//d.txt", "d.txt"},
        {"looked up through a link", LOOKUP, "link/e.txt", "e.txt"},
        {"renamed to", RENAME, "made/f.txt", "f.txt"},
        {"made by a program the run started", PROGRAM, "made/g.txt", "g.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        posix_forget_made_directories(); // as at the start of a run
        ASSERT_EQ(dos_make_directory(dir.file("made").c_str()), 0);
        ASSERT_EQ(symlink("made", dir.file("link").c_str()), 0);
        const std::string met = dir.file(c.met), there = dir.file("made/") + c.on_disk;
        if (c.meeting == LOOKUP) {
            EXPECT_EQ(dos_get_attributes(met.c_str()), -1);
        } else if (c.meeting == RENAME) {
            write_file(dir.file("from"), "x");
            EXPECT_EQ(dos_rename(dir.file("from").c_str(), met.c_str()), 0);
        } else {
            EXPECT_EQ(plat_run_command(("echo x >'" + met + "'").c_str()), 0);
        }
        if (!file_exists_on_disk(there))
            write_file(there, "x");
        EXPECT_EQ(dos_get_attributes(there.c_str()), 0x20);
    }

    // A relative path names another directory once the run changes to another one.
    {
        TempDir dir;
        char old_cwd[4096];
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        posix_forget_made_directories();
        ASSERT_EQ(dos_make_directory("made"), 0);
        EXPECT_EQ(dos_get_attributes("made/a.txt"), -1);
        ASSERT_EQ(mkdir(dir.file("other").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("other/made").c_str(), 0755), 0);
        write_file(dir.file("other/made/b.txt"), "x");
        EXPECT_EQ(plat_change_directory(dir.file("other").c_str()), 0);
        EXPECT_EQ(dos_get_attributes("made/b.txt"), 0x20);
        ASSERT_EQ(chdir(old_cwd), 0);
    }

    // A directory made inside one is met by its making.
    TempDir dir;
    ASSERT_EQ(dos_make_directory(dir.file("made").c_str()), 0);
    ASSERT_EQ(dos_make_directory(dir.file("made/sub").c_str()), 0);
    EXPECT_EQ(dos_get_attributes(dir.file("made/sub").c_str()), 0x10);

    // A name that some file systems take for another one (folded, an alias, cut short) ends
    // the answers without a look for the run: what appears later is found.
    for (const char *odd : {"\xc3\xa9.txt", "LONGNA~1.TXT", "dot.", "blank "}) {
        SCOPED_TRACE(odd);
        TempDir d;
        posix_forget_made_directories();
        ASSERT_EQ(dos_make_directory(d.file("made").c_str()), 0);
        EXPECT_EQ(dos_get_attributes(d.file(std::string("made/") + odd).c_str()), -1);
        write_file(d.file("made/later.txt"), "x");
        EXPECT_EQ(dos_get_attributes(d.file("made/later.txt").c_str()), 0x20);
    }
    posix_forget_made_directories();
}

// Another process may put something under a name in a made directory before the run meets
// the name: the output's link finds it there and replaces it, never writing through it.
TEST(PlatformAttributes, WhatAppearsInAMadeDirectoryIsReplacedNotFollowed)
{
    TempDir dir, outside;
    const std::string target = outside.file("target");
    write_file(target, "outside");
    for (const char *name : {"one.txt", "two.txt"}) { // the run's first output, then a later one
        SCOPED_TRACE(name);
        posix_forget_made_directories();
        const std::string made = dir.file(std::string("made-") + name), path = made + "/" + name;
        ASSERT_EQ(dos_make_directory(made.c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        dos_get_attributes(path.c_str());
        FileStream *f = fs_open(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fs_write(f, "new data", 8), 8u);
        EXPECT_EQ(fs_close(f), 0);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(path), "new data");
        EXPECT_EQ(read_file(target), "outside");
    }
    posix_forget_made_directories();
}

TEST(PlatformFileServices, MakeRenameDelete)
{
    TempDir dir;
    struct {
        int (*mkdir_fn)(const char *);
        int (*rename_fn)(const char *, const char *);
        int (*delete_fn)(const char *);
    } forms[] = {{dos_make_directory, dos_rename, dos_delete},
                 {lfn_make_directory, lfn_rename, lfn_delete}};
    for (const auto &f : forms) {
        std::string d = dir.path + "\\New Folder";
        ASSERT_EQ(f.mkdir_fn(d.c_str()), 0);
        EXPECT_EQ(dos_get_attributes(d.c_str()), 0x10);
        EXPECT_EQ(f.mkdir_fn(d.c_str()), -1); // exists

        write_file(dir.file("New Folder/a.txt"), "a");
        write_file(dir.file("b.txt"), "b");
        std::string a = d + "\\a.txt", b = dir.path + "\\b.txt", c = dir.path + "\\c.txt";
        EXPECT_EQ(f.rename_fn(a.c_str(), b.c_str()), -1); // never over an existing name
        EXPECT_EQ(read_file(dir.file("b.txt")), "b");
        EXPECT_EQ(f.rename_fn(a.c_str(), a.c_str()), 0); // onto itself
        EXPECT_EQ(f.rename_fn(a.c_str(), c.c_str()), 0);
        EXPECT_EQ(read_file(dir.file("c.txt")), "a");
        EXPECT_FALSE(file_exists_on_disk(dir.file("New Folder/a.txt")));

        EXPECT_EQ(f.delete_fn(c.c_str()), 0);
        EXPECT_EQ(f.delete_fn(c.c_str()), -1);
        EXPECT_EQ(f.delete_fn(d.c_str()), -1); // no directories
        EXPECT_EQ(f.delete_fn(b.c_str()), 0);
        rmdir(dir.file("New Folder").c_str());
    }
}

TEST(PlatformTimes, ModifiedTimeRoundTripAgainstStat)
{
    TempDir dir;
    const std::string path = dir.file("t");
    write_file(path, "x");
    struct {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0},
        {1999, 12, 31, 23, 59, 58},
        {2000, 2, 29, 12, 30, 14},
        {2024, 7, 15, 3, 4, 6},
        {2038, 1, 19, 3, 14, 8},
        {2099, 6, 1, 10, 0, 0},
        {2023, 3, 26, 2, 30, 0}, // inside a spring-forward gap where the zone has one
        // A stamp again, then one two seconds on, then the first: the last conversion is
        // reused only for the very same stamp.
        {2024, 7, 15, 3, 4, 6},
        {2024, 7, 15, 3, 4, 6},
        {2024, 7, 15, 3, 4, 8},
        {2024, 7, 15, 3, 4, 6},
    };
    for (const auto &c : cases) {
        FileStream *f = fs_open(path.c_str(), "rb+");
        ASSERT_NE(f, nullptr);
        uint32_t want = stamp(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(dos_set_file_time(fs_handle(f), want), 0);
        ASSERT_EQ(fs_close(f), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        time_t expect = local_seconds(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(st.st_mtime, expect) << c.y << "-" << c.mo << "-" << c.d;

        f = fs_open(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint32_t got = 0;
        ASSERT_EQ(dos_get_file_time(fs_handle(f), &got), 0);
        fs_close(f);
        // The gap hour does not exist; everywhere else the stamp comes back unchanged.
        struct tm back;
        localtime_r(&expect, &back);
        if (back.tm_hour == c.h) {
            EXPECT_EQ(got, want) << std::hex << got << " vs " << want;
        }
    }
}

TEST(PlatformTimes, OddSecondsAndEarlyTimes)
{
    TempDir dir;
    const std::string path = dir.file("t");
    write_file(path, "x");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct {
        time_t mtime;
        uint32_t stamp;
    } cases[] = {
        {local_seconds(2010, 5, 6, 7, 8, 9), stamp(2010, 5, 6, 7, 8, 8)}, // two-second steps
        {local_seconds(1979, 12, 31, 23, 59, 59), stamp(1980, 1, 1, 0, 0, 0)},
        {0, stamp(1980, 1, 1, 0, 0, 0)},
        {-86400 * 365, stamp(1980, 1, 1, 0, 0, 0)},
    };
    for (const auto &c : cases) {
        struct timespec ts[2] = {{0, UTIME_OMIT}, {c.mtime, 0}};
        ASSERT_EQ(futimens(fd, ts), 0);
        uint32_t got = 1;
        ASSERT_EQ(dos_get_file_time(fd, &got), 0);
        EXPECT_EQ(got, c.stamp) << c.mtime;
    }
    uint32_t got;
    close(fd);
    EXPECT_EQ(dos_get_file_time(fd, &got), -1);
    EXPECT_EQ(dos_set_file_time(fd, stamp(2000, 1, 1, 0, 0, 0)), -1);
}

TEST(PlatformTimes, AccessTimeLeavesModifiedTimeAlone)
{
    TempDir dir;
    const std::string path = dir.file("t");
    write_file(path, "x");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dos_set_file_time(fd, stamp(2001, 2, 3, 4, 5, 6)), 0);
    ASSERT_EQ(lfn_set_access_time(fd, stamp(2011, 12, 13, 14, 15, 16)), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mtime, local_seconds(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(st.st_atime, local_seconds(2011, 12, 13, 14, 15, 16));
    ASSERT_EQ(dos_set_file_time(fd, stamp(2002, 2, 3, 4, 5, 6)), 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_atime, local_seconds(2011, 12, 13, 14, 15, 16));
    EXPECT_EQ(lfn_set_creation_time(fd, stamp(2002, 2, 3, 4, 5, 6)), -1);
    close(fd);
}

TEST(PlatformLongNames, CreateFlags)
{
    TempDir dir;
    const std::string path = dir.file("Long File Name.text");
    struct {
        unsigned flags;
        bool exists_before;
        bool opens;
        const char *content_after; // null: the file must not exist
    } cases[] = {
        {0x302, false, true, ""},       // read/write, create, truncate
        {0x302, true, true, ""},        // truncates an existing file
        {0x102, true, false, "old"},    // create only: an existing file is refused
        {0x102, false, true, ""},       // create only: a new file
        {0x402, true, true, "old"},     // open only
        {0x402, false, false, nullptr}, // open only: nothing to open
        {0x400, true, true, "old"},     // read access
        {0x200, true, false, "old"},    // truncating without write access is refused
        {0x303, false, false, nullptr}, // no such access mode
    };
    for (const auto &c : cases) {
        unlink(path.c_str());
        if (c.exists_before)
            write_file(path, "old");
        int fd = lfn_create(path.c_str(), c.flags);
        EXPECT_EQ(fd >= 0, c.opens) << std::hex << c.flags << " exists " << c.exists_before;
        if (fd >= 0) {
            int acc = fcntl(fd, F_GETFL) & O_ACCMODE;
            EXPECT_EQ(acc, (c.flags & 3) == 2 ? O_RDWR : (c.flags & 3) == 1 ? O_WRONLY : O_RDONLY);
            lfn_close_handle(fd);
        }
        if (c.content_after)
            EXPECT_EQ(read_file(path), c.content_after) << std::hex << c.flags;
        else
            EXPECT_FALSE(file_exists_on_disk(path)) << std::hex << c.flags;
    }
    // An existing read-only file is not opened for writing.
    write_file(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(lfn_create(path.c_str(), 0x302), -1);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(lfn_create(dir.path.c_str(), 0x302), -1); // a directory
}

TEST(PlatformLongNames, ShortNameIsTheNameAndProbe)
{
    char buf[260];
    const char *name = "C:\\Program Files\\Some Long Name.txt";
    EXPECT_EQ(lfn_short_path_name(name, buf, sizeof buf), (int)strlen(name));
    EXPECT_STREQ(buf, name);
    char small[79];
    EXPECT_EQ(lfn_short_path_name("A", small, sizeof small), 0);
    std::string longer(100, 'x');
    char exact[100];
    EXPECT_EQ(lfn_short_path_name(longer.c_str(), exact, sizeof exact), 0);
    EXPECT_EQ(lfn_short_path_name(longer.c_str() + 1, exact, sizeof exact), 99);

    EXPECT_EQ(lfn_volume_supports_long_names("C:\\"), 1);
    EXPECT_EQ(lfn_volume_supports_long_names("D:\\"), 1);
}

// DOS keeps a read-only directory open to new files, so the host must not take its write bits
// away.
TEST(PlatformAttributes, ReadOnlyDirectoryKeepsItsWriteBits)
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
