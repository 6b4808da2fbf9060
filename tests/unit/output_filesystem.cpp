// The file-system layer in its classic and its long-name form, on a temporary directory.
#include "common/format.h"
#include "common/state.h"
#include "output/filesystem.h"
#include "platform/platform.h"
#include "tests/support/run.h"
#include "tests/support/sample_data.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace
{

// Each TEST_P body runs once with long_names_in_use false and once with it true, so both forms
// must meet the same expectations. The test framework builds a new fixture object for each run,
// which gives each one its own temporary directory.
class OutputFileSystem : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        // The parameter is applied after the reset, so the reset cannot undo it.
        reset_run_state();
        long_names_in_use = GetParam();
    }
    // The flag is global to the process. Putting it back keeps the long-name form from leaking
    // into a later test that does not set it.
    void TearDown() override { long_names_in_use = false; }
    TempDir tmp;
};

// The result becomes the last part of the test name, as in
// Forms/OutputFileSystem.TimeStamps/LongNames, so it may hold only letters, digits and underscores
// and must differ for each parameter.
std::string form_name(const ::testing::TestParamInfo<bool> &info)
{
    return info.param ? "LongNames" : "Classic";
}

INSTANTIATE_TEST_SUITE_P(Forms, OutputFileSystem, ::testing::Values(false, true), form_name);

// Appends exactly the count that each read returned, so a short last block and embedded zero bytes
// come through unchanged. The stream stays open, and closing it is left to the caller.
std::string read_stream(FileStream *f)
{
    std::string data;
    char buf[256];
    size_t n;
    while ((n = fs_read(f, buf, sizeof buf)) > 0)
        data.append(buf, n);
    return data;
}

// Packs a local time in the DOS layout: seven bits of years since 1980, then month, day, hour,
// minute and two-second units. 2021-07-14 09:30:42 becomes 0x52EE4BD5, with 42 stored as 21. An
// odd second would lose its last unit, so the round trips below use even ones.
uint32_t local_stamp(int year, int month, int day, int hour, int minute, int second)
{
    return (uint32_t)(year - 1980) << 25 | (uint32_t)month << 21 | (uint32_t)day << 16 |
           (uint32_t)hour << 11 | (uint32_t)minute << 5 | (uint32_t)(second / 2);
}

TEST_P(OutputFileSystem, WriteNewFileThenReadItBack)
{
    std::string path = tmp.file("New File.txt");
    FileStream *f = open_file(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The host writes beside the name: nothing is under it before the whole file is.
    EXPECT_FALSE(file_exists_on_disk(path));
    ASSERT_EQ(fs_write(f, "hello\n", 6), 6u);
    ASSERT_EQ(fs_close(f), 0);
    // The whole listing is compared, so a working file left beside the finished one would fail
    // here as well.
    EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{"New File.txt"});

    f = open_file(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "hello\n");
    fs_close(f);
}

TEST_P(OutputFileSystem, OpenExistingFileTruncates)
{
    std::string path = tmp.file("old.bin");
    write_file(path, "old contents that are long");
    FileStream *f = open_file(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The new contents are shorter than the old, so a file that was overwritten without truncation
    // would still show its old tail.
    fs_write(f, "new", 3);
    fs_close(f);
    EXPECT_EQ(read_file(path), "new");
}

TEST_P(OutputFileSystem, OpenFailures)
{
    std::string locked = tmp.file("locked.txt");
    write_file(locked, "keep me");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    EXPECT_EQ(open_file(locked.c_str(), "wb"), nullptr);
    EXPECT_EQ(open_file(locked.c_str(), "rb+"), nullptr);
    // A refused "wb" must fail before it truncates anything.
    EXPECT_EQ(read_file(locked), "keep me");

    EXPECT_EQ(open_file(tmp.file("absent").c_str(), "rb"), nullptr);
    // A new file in a missing directory: no stream, and nothing made on the way.
    EXPECT_EQ(open_file(tmp.file("missing/x").c_str(), "wb"), nullptr);
    EXPECT_FALSE(file_exists_on_disk(tmp.file("missing")));
    // A directory is no stream.
    EXPECT_EQ(open_file(tmp.path.c_str(), "rb"), nullptr);

    // The working buffer holds 259 characters; a longer path is not cut short.
    std::string base = tmp.path + "/";
    // The full path counts, directory and slash included: a 20-character base leaves 239 letters
    // here and 240 for the longer name. The base must be shorter than 259 characters, because the
    // subtraction is unsigned and would wrap.
    std::string fits = base + std::string(259 - base.size(), 'f');
    std::string too_long = base + std::string(260 - base.size(), 'g');
    FileStream *f = open_file(fits.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f)
        fs_close(f);
    EXPECT_EQ(open_file(too_long.c_str(), "wb"), nullptr);
    EXPECT_FALSE(file_exists_on_disk(too_long));
    // This is the name that a silent cut at 259 characters would have created.
    EXPECT_FALSE(file_exists_on_disk(too_long.substr(0, 259)));
}

TEST_P(OutputFileSystem, ExistenceAndAccess)
{
    std::string file = tmp.file("plain");
    std::string locked = tmp.file("locked");
    write_file(file, "x");
    write_file(locked, "x");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);

    EXPECT_EQ(file_exists(file.c_str()), 1);
    EXPECT_EQ(file_exists(tmp.path.c_str()), 1); // a directory counts
    EXPECT_EQ(file_exists(tmp.file("absent").c_str()), 0);

    EXPECT_EQ(check_access(file.c_str(), 2), 0);
    EXPECT_EQ(check_access(locked.c_str(), 0), 0);
    // Mode 2 asks for write permission and mode 0 only for existence, so the same read-only file
    // passes the one and fails the other.
    EXPECT_EQ(check_access(locked.c_str(), 2), -1);
    EXPECT_EQ(check_access(tmp.file("absent").c_str(), 0), -1);

    int dir_attributes = file_attributes(tmp.path.c_str(), 0, 0);
    // Failure has to be ruled out first: -1 has every bit set and would satisfy the directory test
    // below.
    ASSERT_NE(dir_attributes, -1);
    EXPECT_TRUE(dir_attributes & DOS_ATTR_DIRECTORY);
    int file_attr = file_attributes(file.c_str(), 0, 0);
    ASSERT_NE(file_attr, -1);
    EXPECT_FALSE(file_attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY));
    EXPECT_TRUE(file_attributes(locked.c_str(), 0, 0) & DOS_ATTR_READONLY);
    EXPECT_EQ(file_attributes(tmp.file("absent").c_str(), 0, 0), -1);
    EXPECT_EQ(file_attributes(tmp.file("absent").c_str(), 1, 0x20), -1);
}

TEST_P(OutputFileSystem, AttributesKeepOnlyRestorableBits)
{
    std::string path = tmp.file("attr");
    write_file(path, "x");
    // Offers all sixteen bits, directory bit included. Only read-only, hidden, system and archive
    // may survive, which together make 0x27, and the file must remain a regular one.
    ASSERT_EQ(set_file_attributes(path.c_str(), nullptr, 0xFFFF), 0);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only maps to the write bits";
    int attributes = file_attributes(path.c_str(), 0, 0);
    EXPECT_TRUE(attributes & DOS_ATTR_READONLY);
    EXPECT_EQ(attributes & ~DOS_ATTR_RESTORED, 0);

    char text[32] = {};
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    // Not every file system keeps user attributes, so the stored text is examined only if it could
    // be read. The zeroed buffer and the size less one keep it terminated for strtoul.
    if (n > 0) {
        unsigned long stored = strtoul(text, nullptr, 16);
        EXPECT_EQ(stored & ~0x27ul, 0ul) << text;
        EXPECT_EQ(attributes, 0x27);
    }

    // Clearing read-only makes the file writable again.
    ASSERT_EQ(set_file_attributes(path.c_str(), nullptr, 0x20), 0);
    EXPECT_EQ(check_access(path.c_str(), 2), 0);
    EXPECT_EQ(set_file_attributes(tmp.file("absent").c_str(), nullptr, 0x20), -1);
}

TEST_P(OutputFileSystem, DirectoriesRenameRemove)
{
    std::string dir = tmp.file("Long Directory Name");
    EXPECT_EQ(make_directory(dir.c_str()), 0);
    EXPECT_TRUE(file_attributes(dir.c_str(), 0, 0) & DOS_ATTR_DIRECTORY);
    // An existing directory counts as a failure, so a caller that accepts one has to look before
    // making it. The next call shows that missing parents are not made either.
    EXPECT_EQ(make_directory(dir.c_str()), -1);
    EXPECT_EQ(make_directory(tmp.file("no/such/parent").c_str()), -1);

    std::string a = tmp.file("a.txt"), b = tmp.file("b.txt");
    write_file(a, "A");
    EXPECT_EQ(rename_file(a.c_str(), a.c_str()), 0); // the same name: nothing changes
    EXPECT_EQ(read_file(a), "A");
    EXPECT_EQ(rename_file(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(file_exists_on_disk(a));
    EXPECT_EQ(read_file(b), "A");
    EXPECT_EQ(rename_file(a.c_str(), b.c_str()), -1);

    // Success here also shows that the failed rename above left its target in place.
    EXPECT_EQ(remove_file(b.c_str()), 0);
    EXPECT_FALSE(file_exists_on_disk(b));
    EXPECT_EQ(remove_file(b.c_str()), -1);
}

TEST_P(OutputFileSystem, TimeStamps)
{
    std::string path = tmp.file("stamped");
    write_file(path, "x");
    uint32_t stamp = local_stamp(2021, 7, 14, 9, 30, 42);
    ASSERT_EQ(set_modified_time(path.c_str(), stamp), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The stamp carries no time zone and is taken as local time, hence the comparison with
    // local_seconds.
    EXPECT_EQ(st.st_mtime, local_seconds(2021, 7, 14, 9, 30, 42));
    EXPECT_EQ(get_file_time(path.c_str()), stamp);

    // Each field differs from the modification stamp, so setting the wrong one of the two times
    // cannot go unnoticed.
    uint32_t access = local_stamp(2022, 1, 2, 3, 4, 6);
    ASSERT_EQ(set_accessed_time(path.c_str(), access), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, local_seconds(2022, 1, 2, 3, 4, 6));
    EXPECT_EQ(st.st_mtime, local_seconds(2021, 7, 14, 9, 30, 42)) << "mtime kept";

    std::string absent = tmp.file("absent");
    EXPECT_EQ(get_file_time(absent.c_str()), 0u);
    EXPECT_EQ(set_modified_time(absent.c_str(), stamp), -1);
    EXPECT_EQ(set_accessed_time(absent.c_str(), stamp), -1);
    EXPECT_EQ(set_created_time(absent.c_str(), stamp), -1);
    EXPECT_FALSE(file_exists_on_disk(absent));
    // A directory cannot be opened as a stream, so its stamps are neither read nor set.
    EXPECT_EQ(get_file_time(tmp.path.c_str()), 0u);
    EXPECT_EQ(set_modified_time(tmp.path.c_str(), stamp), -1);
}

TEST(OutputLongNames, ShortPathNameRefusesSmallBuffer)
{
    TempDir tmp;
    std::string path = tmp.file("f");
    write_file(path, "x");
    char buf[80];
    memset(buf, '#', sizeof buf);
    // One byte below the accepted size must give 0 and leave the buffer untouched, which the '#'
    // filling makes visible.
    EXPECT_EQ(short_path_name(path.c_str(), buf, 79), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_GT(short_path_name(path.c_str(), buf, 80), 0);
}

TEST(OutputLongNames, DetectFromVersion)
{
    struct Case {
        const char *version;
        // The minor number is compared as a whole number and not as a decimal fraction: "6.3"
        // gives false while "6.30" gives true.
        bool long_names;
    } cases[] = {{"6.3", false}, {"7.10", true}, {"6.2", true}, {"5.0", true}, {"6.30", true}};
    const char *saved = getenv("KOVSFX_DOS_VERSION");
    // A copy is needed because the pointer from getenv may stop being valid once setenv changes
    // the same variable.
    std::string keep = saved ? saved : "";
    for (const Case &c : cases) {
        setenv("KOVSFX_DOS_VERSION", c.version, 1);
        // Starting from the opposite of the expected value makes a detection that never writes the
        // flag fail in every row.
        long_names_in_use = !c.long_names;
        detect_long_names();
        EXPECT_EQ(long_names_in_use, c.long_names) << c.version;
    }
    // A variable that was absent before is removed again and not left behind as an empty string,
    // so later code sees the same environment.
    if (saved)
        setenv("KOVSFX_DOS_VERSION", keep.c_str(), 1);
    else
        unsetenv("KOVSFX_DOS_VERSION");
    long_names_in_use = false;
}

} // namespace
