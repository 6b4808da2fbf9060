// Extraction into a target that already holds links and FIFOs under entries' names: what they
// name outside the target is never written, stamped or made writable, and the run says and
// ends what it would in an empty target. Also the entry that bears the self-extractor's own
// name.
#include "tests/e2e/output_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct FileLook {
    bool exists = false;
    std::string data;
    mode_t mode = 0;
    long long mtime_ns = 0;
    nlink_t links = 0;
};

FileLook look_at(const std::string &path)
{
    FileLook l;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return l;
    l.exists = true;
    l.data = read_file(path);
    l.mode = st.st_mode;
    l.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    l.links = st.st_nlink;
    return l;
}

void expect_same(const FileLook &a, const FileLook &b, const std::string &what)
{
    EXPECT_EQ(a.exists, b.exists) << what;
    EXPECT_EQ(a.data, b.data) << what;
    EXPECT_EQ(a.mode, b.mode) << what;
    EXPECT_EQ(a.mtime_ns, b.mtime_ns) << what;
}

bool is_regular(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(OutputLinks, WhatTheTargetHoldsUnderEntryNamesIsReplacedNotFollowed)
{
    EntrySpec dir_entry;
    dir_entry.name = "D";
    dir_entry.file_type = 3;
    dir_entry.access_mode = 0x10; // not read-only: the old stub made a linked file writable
    dir_entry.modified_time = kovpack::dos_time(2020, 6, 1, 12, 0, 0);
    EntrySpec packed = stored_entry("C.BIN", std::string(70000, 'c'));
    packed.method = 3;
    const std::vector<EntrySpec> entries = {stored_entry("A.TXT", "new A\n"), dir_entry, packed};

    // What a target without anything in it prints: every case below must print the same.
    TempDir fresh;
    write_sfx(fresh, entries);
    ASSERT_EQ(mkdir(fresh.file("out").c_str(), 0755), 0);
    RunResult expected = run_sfx(fresh, "x.sfx", {"-y", "-i", "out/"});
    ASSERT_EQ(expected.code, 0) << expected.out;

    struct Case {
        const char *name;
        const char *entry; // the name under which something waits in out/
        void (*prepare)(const std::string &out, const std::string &outside);
    };
    const Case cases[] = {
        {"symlink to an outside file", "A.TXT",
         [](const std::string &out, const std::string &outside) {
             ASSERT_EQ(symlink((outside + "/secret").c_str(), (out + "/A.TXT").c_str()), 0);
         }},
        {"dangling symlink", "A.TXT",
         [](const std::string &out, const std::string &outside) {
             ASSERT_EQ(symlink((outside + "/made").c_str(), (out + "/A.TXT").c_str()), 0);
         }},
        {"hard link of an outside file", "C.BIN",
         [](const std::string &out, const std::string &outside) {
             ASSERT_EQ(link((outside + "/secret").c_str(), (out + "/C.BIN").c_str()), 0);
         }},
        {"symlink named like a directory entry", "D",
         [](const std::string &out, const std::string &outside) {
             ASSERT_EQ(symlink((outside + "/locked").c_str(), (out + "/D").c_str()), 0);
         }},
        {"hard link named like a directory entry", "D",
         [](const std::string &out, const std::string &outside) {
             ASSERT_EQ(link((outside + "/secret").c_str(), (out + "/D").c_str()), 0);
         }},
        {"FIFO under an entry's name", "A.TXT",
         [](const std::string &out, const std::string &) {
             ASSERT_EQ(mkfifo((out + "/A.TXT").c_str(), 0644), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_sfx(dir, entries);
        const std::string out = dir.file("out"), outside = dir.file("outside");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        write_file(outside + "/secret", "outside, not to be touched\n");
        write_file(outside + "/locked", "outside and read-only\n");
        ASSERT_EQ(chmod((outside + "/locked").c_str(), 0444), 0);
        // Old stamps, so that a stamp set through a link would show.
        struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (outside + "/secret").c_str(), old_times, 0);
        utimensat(AT_FDCWD, (outside + "/locked").c_str(), old_times, 0);
        c.prepare(out, outside);
        const FileLook secret = look_at(outside + "/secret"), locked = look_at(outside + "/locked");

        RunOptions opts;
        opts.timeout_seconds = 20; // a FIFO that is opened waits for ever
        RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", "out/"}, opts);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.code, 0);

        expect_same(look_at(outside + "/secret"), secret, "outside/secret");
        expect_same(look_at(outside + "/locked"), locked, "outside/locked");
        EXPECT_FALSE(file_exists_on_disk(outside + "/made"));
        EXPECT_EQ(list_dir(outside), (std::vector<std::string>{"locked", "secret"}));
        // The files of the archive are regular files of their own; a directory entry's link
        // is the user's and stays.
        EXPECT_TRUE(is_regular(out + "/A.TXT"));
        EXPECT_EQ(read_file(out + "/A.TXT"), "new A\n");
        EXPECT_TRUE(is_regular(out + "/C.BIN"));
        EXPECT_EQ(look_at(out + "/C.BIN").links, 1u);
        EXPECT_EQ(read_file(out + "/C.BIN"), packed.data);
        std::vector<std::string> names = list_dir(out);
        EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "C.BIN", "D"})) << c.entry;
    }
}

TEST(OutputLinks, EntryWithTheSelfExtractorsOwnNameIsRefused)
{
    // Run in its own directory, the self-extractor meets an entry of its own name: it is not
    // written, the error is counted, and the entries after it are extracted.
    TempDir dir;
    write_sfx(dir, {stored_entry("FIRST.TXT", "first"), stored_entry("x.sfx", "not a program"),
                    stored_entry("LAST.TXT", "last")});
    const std::string before = read_file(dir.file("x.sfx"));
    const FileLook self = look_at(dir.file("x.sfx"));
    RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i"});
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting FIRST.TXT, OK   \n" +
                         "Can't open x.sfx\nSkipped x.sfx\n" + "Extracting LAST.TXT, OK   \n" +
                         files_line(2) + errors_end(1));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(read_file(dir.file("x.sfx")) == before);
    expect_same(look_at(dir.file("x.sfx")), self, "the self-extractor");
    EXPECT_EQ(read_file(dir.file("LAST.TXT")), "last");
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"FIRST.TXT", "LAST.TXT", "x.sfx"}));
}

} // namespace
