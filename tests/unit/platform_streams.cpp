#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

std::string pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7 + i / 251) & 0xFF);
    return s;
}

} // namespace

TEST(PlatformStreams, WritesAndReadsAcrossBufferBoundaries)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    const std::string data = pattern(40000);

    FileStream *w = fs_open(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    size_t at = 0;
    // Single bytes, small pieces that fill the 8192-byte buffer unevenly, and a block
    // larger than the buffer.
    for (; at < 100; at++)
        ASSERT_EQ(fs_putc(w, (unsigned char)data[at]), (unsigned char)data[at]);
    for (int i = 0; i < 30; i++, at += 333)
        ASSERT_EQ(fs_write(w, data.data() + at, 333), 333u);
    EXPECT_EQ(fs_tell(w), (long)at);
    ASSERT_EQ(fs_write(w, data.data() + at, 20000), 20000u);
    at += 20000;
    EXPECT_EQ(fs_tell(w), (long)at);
    ASSERT_EQ(fs_write(w, data.data() + at, data.size() - at), data.size() - at);
    EXPECT_EQ(fs_tell(w), (long)data.size());
    ASSERT_EQ(fs_close(w), 0);
    ASSERT_EQ(read_file(path), data);

    // Read back through a caller's small buffer, mixing single bytes, pieces and blocks.
    FileStream *r = fs_open(path.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    char small[100];
    fs_set_buffer(r, small, sizeof small);
    std::string got;
    const size_t pieces[] = {1, 99, 1, 150, 37, 5000, 64, 100, 3, 20000};
    size_t p = 0;
    while (got.size() < data.size()) {
        size_t want = pieces[p++ % (sizeof pieces / sizeof pieces[0])];
        if (want == 1) {
            int c = fs_getc(r);
            ASSERT_NE(c, -1) << "at " << got.size();
            got.push_back((char)c);
        } else {
            std::vector<char> chunk(want);
            size_t n = fs_read(r, chunk.data(), want);
            ASSERT_EQ(n, std::min(want, data.size() - got.size()));
            got.append(chunk.data(), n);
        }
        ASSERT_EQ(fs_tell(r), (long)got.size());
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(fs_getc(r), -1);
    char tail[10];
    EXPECT_EQ(fs_read(r, tail, sizeof tail), 0u);
    EXPECT_EQ(fs_close(r), 0);
}

TEST(PlatformStreams, SeeksWithBufferedData)
{
    TempDir dir;
    const std::string path = dir.file("seek.bin");
    const std::string data = pattern(1000);
    write_file(path, data);
    FileStream *f = fs_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    fs_set_buffer(f, buf, sizeof buf);
    ASSERT_EQ(fs_getc(f), (unsigned char)data[0]); // the buffer now holds 0..63

    struct {
        long offset;
        int whence;
        int result;
        long position; // after the seek
    } steps[] = {
        {10, 0, 0, 10},    // inside the buffer
        {-5, 1, 0, 6},     // back, relative
        {63, 0, 0, 63},    // last buffered byte
        {64, 0, 0, 64},    // just behind the buffer
        {500, 1, 0, 565},  // far ahead, relative (565 after reading one byte at 64)
        {3, 0, 0, 3},      // back before the current buffer
        {68, 0, 0, 68},    // one behind the new buffer (3..66)
        {999, 0, 0, 999},  // last byte
        {-1, 0, -1, 1000}, // before the start: refused, position kept
        {-2000, 1, -1, 1000}, {0, 2, -1, 1000}, // no whence 2
    };
    for (const auto &s : steps) {
        long before = fs_tell(f);
        ASSERT_EQ(fs_seek(f, s.offset, s.whence), s.result)
            << s.offset << "/" << s.whence << " from " << before;
        if (s.result == 0) {
            ASSERT_EQ(fs_tell(f), s.position);
            ASSERT_EQ(fs_getc(f), (unsigned char)data[s.position]) << s.position;
        } else {
            ASSERT_EQ(fs_tell(f), before);
        }
    }
    EXPECT_EQ(fs_getc(f), -1);
    // Behind the end: nothing to read, and the position is where the seek put it.
    EXPECT_EQ(fs_seek(f, 5000, 0), 0);
    EXPECT_EQ(fs_tell(f), 5000);
    EXPECT_EQ(fs_getc(f), -1);
    EXPECT_EQ(fs_seek(f, 0, 0), 0);
    EXPECT_EQ(fs_getc(f), (unsigned char)data[0]);
    EXPECT_EQ(fs_close(f), 0);
}

TEST(PlatformStreams, UpdateModeWritesAtTheReadPosition)
{
    TempDir dir;
    const std::string path = dir.file("update.bin");
    std::string data = pattern(300);
    write_file(path, data);
    FileStream *f = fs_open(path.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    char buf[32];
    fs_set_buffer(f, buf, sizeof buf);
    char first[10];
    ASSERT_EQ(fs_read(f, first, sizeof first), 10u); // read-ahead holds 32 bytes
    ASSERT_EQ(fs_write(f, "ABCDE", 5), 5u);          // lands at 10, not at 32
    EXPECT_EQ(fs_tell(f), 15);
    EXPECT_EQ(fs_getc(f), (unsigned char)data[15]); // the pending bytes went out first
    ASSERT_EQ(fs_seek(f, 10, 0), 0);
    char back[5];
    ASSERT_EQ(fs_read(f, back, 5), 5u);
    EXPECT_EQ(std::string(back, 5), "ABCDE");
    ASSERT_EQ(fs_seek(f, 0, 0), 0);
    ASSERT_EQ(fs_putc(f, 'Z'), 'Z');
    ASSERT_EQ(fs_seek(f, 299, 0), 0);
    ASSERT_EQ(fs_write(f, "END", 3), 3u); // grows the file by two
    EXPECT_EQ(fs_tell(f), 302);
    ASSERT_EQ(fs_close(f), 0);
    data.replace(10, 5, "ABCDE");
    data[0] = 'Z';
    data.replace(299, 1, "END");
    EXPECT_EQ(read_file(path), data);
}

TEST(PlatformStreams, OpenModes)
{
    TempDir dir;
    const std::string path = dir.file("f.txt");
    write_file(path, "old contents");
    FileStream *f = fs_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(f, "x", 1), 0u); // read only
    EXPECT_EQ(fs_putc(f, 'x'), -1);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(read_file(path), "old contents");

    for (const char *mode : {"wb", "w"}) {
        f = fs_open(path.c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        char c;
        EXPECT_EQ(fs_read(f, &c, 1), 0u); // write only
        EXPECT_EQ(fs_write(f, "line\n", 5), 5u);
        EXPECT_EQ(fs_close(f), 0);
        EXPECT_EQ(read_file(path), "line\n") << mode; // truncated, line end kept
    }

    EXPECT_EQ(fs_open(dir.file("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(fs_open(dir.file("missing").c_str(), "rb+"), nullptr);
    EXPECT_EQ(fs_open(path.c_str(), "a"), nullptr);
    EXPECT_EQ(fs_open(path.c_str(), "r"), nullptr);
    EXPECT_EQ(fs_open(dir.path.c_str(), "rb"), nullptr); // a directory is no file
    EXPECT_EQ(fs_open(dir.path.c_str(), "wb"), nullptr);

    // A new file is created through a DOS path with backslashes.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    std::string dos = dir.path + "\\sub\\new.bin";
    f = fs_open(dos.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(file_exists_on_disk(dir.file("sub/new.bin")));
}

TEST(PlatformStreams, ReadOnlyFileIsNeverOpenedForWriting)
{
    // Also as root, which the host would let write: the read-only attribute wins.
    TempDir dir;
    const std::string path = dir.file("ro.txt");
    write_file(path, "keep me");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    for (const char *mode : {"wb", "w", "rb+"})
        EXPECT_EQ(fs_open(path.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(read_file(path), "keep me"); // not truncated by the refused opens
    FileStream *f = fs_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_getc(f), 'k');
    EXPECT_EQ(fs_close(f), 0);

    // Any one write bit makes it writable again.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    f = fs_open(path.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_close(f), 0);
}

TEST(PlatformStreams, NewFileIsWritableWhateverTheMask)
{
    TempDir dir;
    mode_t old = umask(0222);
    FileStream *f = fs_open(dir.file("new.bin").c_str(), "wb");
    umask(old);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(f, "abc", 3), 3u);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(read_file(dir.file("new.bin")), "abc");
}

TEST(PlatformStreams, WriteFailureIsReported)
{
    TempDir dir;
    const std::string path = dir.file("full.bin");
    write_file(path, "old");
    FileSizeLimit full(0);
    // A buffered write is taken, the flush fails, and nothing takes the name. Full blocks are
    // written behind the caller's back, and a failure is reported a few blocks later: a
    // megabyte is sure to meet it.
    FileStream *f = fs_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(f, "abc", 3), 3u);
    EXPECT_EQ(fs_close(f), -1);
    EXPECT_EQ(read_file(path), "old");

    f = fs_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string big(1 << 20, 'x');
    EXPECT_LT(fs_write(f, big.data(), big.size()), big.size());
    EXPECT_EQ(fs_write(f, "abc", 3), 0u); // the stream stays failed
    EXPECT_EQ(fs_putc(f, 'a'), -1);
    EXPECT_EQ(fs_close(f), -1);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"full.bin"}); // no temporary
}

namespace
{

// The first new output of a run finds out whether outputs can be unnamed files (it gets a
// hidden name itself); every later one then is. True when this directory's outputs are.
bool later_outputs_are_unnamed(const TempDir &dir)
{
    FileStream *f = fs_open(dir.file("first").c_str(), "wb");
    if (!f || fs_close(f) != 0)
        return false;
    int fd = open(dir.path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return access("/proc/self/fd", X_OK) == 0;
}

} // namespace

TEST(PlatformStreams, AbandonClosesWithoutFlushing)
{
    // Over an existing file the output is a hidden file beside the name; a new one has no
    // name at all until the close.
    TempDir dir;
    if (!later_outputs_are_unnamed(dir))
        GTEST_SKIP() << "no unnamed files here";
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "over a file" : "new");
        const std::string path = dir.file("half.bin");
        if (exists)
            write_file(path, "old");
        FileStream *f = fs_open(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fs_write(f, "pending", 7), 7u);
        int fd = fs_handle(f);
        ASSERT_GE(fd, 0);
        // fs_handle hands out the file as it stands, pending data included.
        EXPECT_EQ(read_file("/proc/self/fd/" + std::to_string(fd)), "pending");
        std::vector<std::string> names = list_dir(dir.path);
        if (exists) {
            ASSERT_EQ(names.size(), 3u);
            EXPECT_EQ(names[0].substr(0, 8), ".kovsfx-");
            EXPECT_EQ(read_file(dir.file(names[0])), "pending");
            EXPECT_EQ(read_file(path), "old");
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"first"});
        }
        ASSERT_EQ(fs_write(f, " more", 5), 5u);
        fs_abandon(f);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1); // the descriptor is gone, and the hidden file
        std::vector<std::string> left = {"first"};
        if (exists)
            left.push_back("half.bin");
        EXPECT_EQ(list_dir(dir.path), left);
        EXPECT_EQ(fs_write(f, "x", 1), 0u);
        EXPECT_EQ(fs_close(f), 0); // frees the record; nothing is left to flush or put in place
        EXPECT_EQ(list_dir(dir.path), left);
        if (exists) {
            EXPECT_EQ(read_file(path), "old");
        }
        unlink(path.c_str());
    }
}

TEST(PlatformStreams, UnnamedOutputKeepsWhatWasSetBeforeItsName)
{
    // Stamp and attributes are set through the open stream, before the file has a name; a
    // read-only file still takes its name.
    TempDir dir;
    if (!later_outputs_are_unnamed(dir))
        GTEST_SKIP() << "no unnamed files here";
    const std::string path = dir.file("tagged.txt");
    FileStream *f = fs_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_write(f, "tagged", 6), 6u);
    const uint32_t stamp = (uint32_t)(2001 - 1980) << 25 | 2u << 21 | 3u << 16 | 4u << 11;
    ASSERT_EQ(dos_set_file_time(fs_handle(f), stamp), 0);
    int tagged = fs_set_attributes(f, 0x03); // read-only and hidden
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(read_file(path), "tagged");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    uint32_t back = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_get_file_time(fd, &back), 0);
    close(fd);
    EXPECT_EQ(back, stamp);
    // Where the file system keeps the hidden bit, it is there too.
    if (tagged == 0 && getxattr(path.c_str(), "user.DOSATTRIB", nullptr, 0) > 0) {
        EXPECT_EQ(dos_get_attributes(path.c_str()), 0x03);
    }
    chmod(path.c_str(), 0644);
}

TEST(PlatformStreams, NameTakenWhileANewOutputIsWrittenIsReplaced)
{
    // Whatever takes a new output's name before the close is replaced like a target that
    // was there at the open: never written through, and a directory is never replaced.
    TempDir dir, outside;
    if (!later_outputs_are_unnamed(dir))
        GTEST_SKIP() << "no unnamed files here";
    const std::string target = outside.file("target");
    write_file(target, "outside");
    struct Case {
        const char *what;
        int (*place)(const std::string &name, const std::string &outside_file);
        bool looked_up; // it comes between the lookup that finds the name missing and the open
        int closed;
    };
    const Case cases[] = {
        {"nothing", [](const std::string &, const std::string &) { return 0; }, false, 0},
        {"a file",
         [](const std::string &name, const std::string &) {
             write_file(name, "someone else's");
             return 0;
         },
         false, 0},
        {"a link to a file outside",
         [](const std::string &name, const std::string &to) {
             return symlink(to.c_str(), name.c_str());
         },
         false, 0},
        {"a link after the lookup",
         [](const std::string &name, const std::string &to) {
             return symlink(to.c_str(), name.c_str());
         },
         true, 0},
        {"a dangling link",
         [](const std::string &name, const std::string &) {
             return symlink("/nonexistent/x", name.c_str());
         },
         false, 0},
        {"a directory",
         [](const std::string &name, const std::string &) { return mkdir(name.c_str(), 0755); },
         false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("new.txt");
        if (c.looked_up) {
            EXPECT_EQ(dos_get_attributes(path.c_str()), -1);
            ASSERT_EQ(c.place(path, target), 0);
        }
        FileStream *f = fs_open(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fs_write(f, "new data", 8), 8u);
        if (!c.looked_up) {
            ASSERT_EQ(c.place(path, target), 0);
        }
        EXPECT_EQ(fs_close(f), c.closed);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (c.closed == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(read_file(path), "new data");
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        EXPECT_EQ(read_file(target), "outside");
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"first", "new.txt"}));
        if (S_ISDIR(st.st_mode))
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
}

namespace
{

// Writes `data` to a new file in every way the data pass does (single characters, small
// pieces, whole windows, large blocks), many times the output ring's size, with a second
// output stream open beside it; checks the positions, the file as fs_handle leaves it, and
// both files at the end.
void write_through_the_ring(const TempDir &dir)
{
    const std::string data = pattern(3 << 20);
    const std::string other = pattern(300000).substr(1);
    FileStream *f = fs_open(dir.file("big.bin").c_str(), "wb");
    FileStream *g = fs_open(dir.file("other.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(g, nullptr);
    const size_t pieces[] = {1, 333, 26624, 1, 1, 300000, 26624, 7, 131072, 26624};
    size_t at = 0, other_at = 0, step = 0;
    while (at < data.size()) {
        size_t n = std::min(pieces[step++ % (sizeof pieces / sizeof pieces[0])], data.size() - at);
        if (n == 1)
            ASSERT_EQ(fs_putc(f, (unsigned char)data[at]), (unsigned char)data[at]);
        else
            ASSERT_EQ(fs_write(f, data.data() + at, n), n);
        at += n;
        ASSERT_EQ(fs_tell(f), (long)at);
        size_t m = std::min((size_t)4000, other.size() - other_at);
        ASSERT_EQ(fs_write(g, other.data() + other_at, m), m);
        other_at += m;
        if (step == 25) {
            // The time services see every byte written so far (in the file, hidden or
            // unnamed, that takes the name at the close).
            int fd = fs_handle(f);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(read_file("/proc/self/fd/" + std::to_string(fd)) == data.substr(0, at));
        }
    }
    ASSERT_EQ(fs_write(g, other.data() + other_at, other.size() - other_at),
              other.size() - other_at);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(fs_close(g), 0);
    EXPECT_TRUE(read_file(dir.file("big.bin")) == data);
    EXPECT_TRUE(read_file(dir.file("other.bin")) == other);

    // The ring is free again for the next file, which is written whole too.
    f = fs_open(dir.file("next.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_write(f, other.data(), other.size()), other.size());
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(read_file(dir.file("next.bin")) == other);
}

// Writes windows to a file that cannot grow past 1 MB until one is refused; gives the
// number of windows taken.
int windows_before_the_failure()
{
    TempDir dir;
    FileSizeLimit full(1 << 20);
    FileStream *f = fs_open(dir.file("full.bin").c_str(), "wb");
    if (!f)
        return -1;
    const std::string window(26624, 'w');
    int taken = 0;
    while (taken < 1000 && fs_write(f, window.data(), window.size()) == window.size())
        taken++;
    fs_close(f);
    return taken;
}

// Keeps this process to the processor it runs on; 0, or -1 when the system refuses.
int keep_to_one_processor()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    return sched_setaffinity(0, sizeof one, &one);
}

} // namespace

TEST(PlatformStreams, OutputLargerThanTheRingArrivesWhole)
{
    TempDir dir;
    write_through_the_ring(dir);
}

TEST(PlatformStreams, OutputLargerThanTheRingArrivesWholeOnOneProcessor)
{
    // Without a second processor the blocks are written by the caller.
    ASSERT_EQ(keep_to_one_processor(), 0);
    TempDir dir;
    write_through_the_ring(dir);
}

TEST(PlatformStreams, OutputLargerThanTheRingArrivesWholeWhenTheThreadWaitsForAProcessor)
{
    // The writer thread is started, then has to share one processor with the caller, which
    // writes the oldest block itself rather than wait for the thread to be scheduled.
    TempDir dir;
    write_through_the_ring(dir);
    ASSERT_EQ(keep_to_one_processor(), 0);
    TempDir again;
    write_through_the_ring(again);
}

TEST(PlatformStreams, WriteFailureComesAtTheSamePlaceEveryRun)
{
    // The writer thread's pace must not move the failure: the same window every time, also
    // on one processor, where a forked child writes without the thread.
    int first = windows_before_the_failure();
    ASSERT_GT(first, 0);
    ASSERT_LT(first, 1000);
    for (int run = 0; run < 20; run++)
        ASSERT_EQ(windows_before_the_failure(), first) << "run " << run;
    RunResult r = run_in_child(
        [](void *) {
            keep_to_one_processor();
            printf("%d", windows_before_the_failure());
            fflush(stdout);
        },
        nullptr);
    EXPECT_EQ(r.out, std::to_string(first));
}

namespace
{

// A default ACL that gives every class all rights: a new file there gets 0666 whatever the
// umask. False where the file system keeps no ACLs.
bool give_default_acl(const std::string &dir)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    // Version 2, then the owner, group and other entries (tags 1, 4, 0x20).
    unsigned char blob[4 + 3 * sizeof(Entry)] = {2, 0, 0, 0};
    const Entry entries[] = {{1, 7, ~0u}, {4, 7, ~0u}, {0x20, 7, ~0u}};
    memcpy(blob + 4, entries, sizeof entries);
    return setxattr(dir.c_str(), "system.posix_acl_default", blob, sizeof blob, 0) == 0;
}

mode_t current_umask()
{
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

} // namespace

TEST(PlatformStreams, NewOutputTakesTheEntrysModeWhateverItsDirectoryGave)
{
    // A new file's first mode comes from the umask or from the directory's default ACL; the
    // entry's mode is set over either. Outputs in a row share the directory.
    TempDir dir;
    if (!later_outputs_are_unnamed(dir))
        GTEST_SKIP() << "no unnamed files here";
    const std::string plain = dir.file("plain"), acl = dir.file("acl");
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(acl.c_str(), 0755), 0);
    const bool have_acl = give_default_acl(acl);
    const mode_t mask = geteuid() == 0 ? 0 : current_umask();
    struct Case {
        const std::string *dir;
        unsigned mode;
        int read_only; // through the attributes instead
    };
    const Case cases[] = {
        {&plain, 0644, -1}, {&plain, 0600, -1}, {&plain, 0666, -1},
        {&plain, 0, 1},     {&acl, 0644, -1},   {&acl, 0600, -1},
        {&acl, 0644, -1},   {&acl, 0, 0},       {&acl, 0, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.dir == &acl && !have_acl)
            continue;
        const std::string path = *c.dir + "/f" + std::to_string(n++);
        SCOPED_TRACE(path + " " + std::to_string(c.mode) + " " + std::to_string(c.read_only));
        FileStream *f = fs_open(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fs_write(f, "data", 4), 4u);
        struct stat born;
        ASSERT_EQ(fstat(fs_handle(f), &born), 0);
        mode_t expected;
        if (c.read_only < 0) {
            EXPECT_EQ(plat_set_permissions(nullptr, f, c.mode), 0);
            expected = c.mode & ~mask;
        } else {
            EXPECT_EQ(fs_set_attributes(f, (uint16_t)c.read_only), 0);
            expected = c.read_only ? born.st_mode & 0555 : born.st_mode & 07777;
        }
        EXPECT_EQ(fs_close(f), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected);
        chmod(path.c_str(), 0644);
    }
    if (!have_acl)
        GTEST_SKIP() << "no default ACLs here: only the plain directory was tried";
}

TEST(PlatformStreams, OutputsDirectoryMovedAwayTakesNothingMore)
{
    // The directory of the outputs is moved out of the tree between two of them; the second
    // goes under its path (a new directory there) or nowhere, never into the moved one.
    TempDir dir;
    if (!later_outputs_are_unnamed(dir))
        GTEST_SKIP() << "no unnamed files here";
    for (bool made_again : {true, false}) {
        SCOPED_TRACE(made_again ? "a new directory under the name" : "nothing under the name");
        const std::string tag = made_again ? "1" : "0";
        const std::string tree = dir.file("tree" + tag), away = dir.file("away" + tag);
        const std::string sub = tree + "/sub";
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        FileStream *f = fs_open((sub + "/first").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fs_close(f), 0);
        ASSERT_EQ(rename(sub.c_str(), (away + "/sub").c_str()), 0);
        if (made_again) {
            ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        }
        f = fs_open((sub + "/second").c_str(), "wb");
        if (f) {
            EXPECT_EQ(fs_write(f, "second", 6), 6u);
            EXPECT_EQ(fs_close(f), made_again ? 0 : -1);
        } else {
            EXPECT_FALSE(made_again);
        }
        EXPECT_NE(access((away + "/sub/second").c_str(), F_OK), 0);
        EXPECT_EQ(access((sub + "/second").c_str(), F_OK) == 0, made_again);
        if (made_again) {
            EXPECT_EQ(read_file(sub + "/second"), "second");
        }
    }
}
