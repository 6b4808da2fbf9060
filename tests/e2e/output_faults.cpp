// A run that ends inside an entry leaves no half-written file: Ctrl-Break, damaged data and a
// full disk.
#include "tests/e2e/output_fixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace
{

std::string big_data(size_t size)
{
    std::string data(size, 0);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = (char)(x >> 16);
    }
    return data;
}

TEST(OutputFaults, BreakDuringExtractionRemovesThePartialFile)
{
    // The display program runs after every block; this one waits until some of the file is
    // on disk (the writes run behind the decoding), records how much, then sends the break
    // to the extractor, which is waiting for it. The file is the extractor's open output: a
    // hidden file (the run's first output) or an unnamed one (a later output).
    TempDir dir;
    write_file(dir.file("KOV$DISP.EXE"),
               "#!/bin/sh\n"
               "[ \"$2\" = BIG.BIN ] && [ \"$4\" -gt 0 ] && [ \"$4\" -lt \"$3\" ] || exit 0\n"
               "for fd in /proc/$PPID/fd/*; do\n"
               "  case $(readlink $fd) in\n"
               "  */.kovsfx-*|*\"/#\"*\" (deleted)\") size=$(stat -L -c %s $fd) ;;\n"
               "  esac\n"
               "done\n"
               "if [ \"${size:-0}\" -gt 0 ]; then\n"
               "  echo $size > seen_size\n"
               "  kill -INT $PPID\n"
               "fi\n");
    chmod(dir.file("KOV$DISP.EXE").c_str(), 0755);
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first output" : "later output");
        std::vector<kovpack::EntrySpec> entries;
        std::string head;
        if (!first) {
            entries.push_back(stored_entry("SMALL.TXT", "small"));
            head = "Extracting SMALL.TXT, OK   \n";
        }
        entries.push_back(stored_entry("BIG.BIN", big_data(40 * 26624)));
        write_sfx(dir, entries);
        RunResult r = run_sfx(dir, "x.sfx", {"-y", "-d"});
        EXPECT_EQ(r.out, sfx_prologue() + head + "Extracting BIG.BIN, \nBreak signaled!\n");
        EXPECT_EQ(r.code, 1);
        EXPECT_GT(atol(read_file(dir.file("seen_size")).c_str()), 0) << "no block had been written";
        std::vector<std::string> left = {"KOV$DISP.EXE", "seen_size", "x.sfx"};
        if (!first)
            left.insert(left.begin() + 1, "SMALL.TXT");
        EXPECT_EQ(list_dir(dir.path), left);
        unlink(dir.file("seen_size").c_str());
        unlink(dir.file("SMALL.TXT").c_str());
    }
}

TEST(OutputFaults, DamagedDataRemovesThePartialFile)
{
    // The archive ends inside the entry's stored data, after two of its blocks.
    TempDir dir;
    std::string data = big_data(3 * 26624);
    write_sfx(dir, {stored_entry("OK.TXT", "fine"), stored_entry("CUT.BIN", data)});
    std::string bytes = read_file(dir.file("x.sfx"));
    bytes.resize(bytes.size() - kovpack::end_marker().size() - 26624 + 100);
    write_native(dir, "x.sfx", bytes);
    RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i"});
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting OK.TXT, OK   \n" + "Extracting CUT.BIN, " +
                         "\nCan't read file!  Damaged file?\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir.file("OK.TXT")), "fine");
    EXPECT_FALSE(file_exists_on_disk(dir.file("CUT.BIN")));
}

// A small file system of its own, mounted while the test runs.
struct SmallVolume {
    std::string path;
    bool mounted = false;
    explicit SmallVolume(const std::string &where) : path(where)
    {
        mkdir(path.c_str(), 0777);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallVolume()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(OutputFaults, FullDiskRemovesThePartialFile)
{
    TempDir dir;
    SmallVolume volume(dir.file("small"));
    if (!volume.mounted)
        GTEST_SKIP() << "no permission to mount a small file system here";
    write_sfx(dir,
              {stored_entry("FITS.TXT", "fits"), stored_entry("HUGE.BIN", big_data(512 * 1024))});
    RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", "small/"});
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting " + pad12("FITS.TXT") +
                         " to small/FITS.TXT, OK   \n" + "Extracting " + pad12("HUGE.BIN") +
                         " to small/HUGE.BIN, " + "\nCan't write file!  Disk full?\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir.file("small/FITS.TXT")), "fits");
    EXPECT_FALSE(file_exists_on_disk(dir.file("small/HUGE.BIN")));
}

TEST(OutputFaults, FullDiskAtTheLastFlushIsNoSuccess)
{
    // Small enough to sit in the stream's buffer until the close, too big for the volume.
    TempDir dir;
    SmallVolume volume(dir.file("small"));
    if (!volume.mounted)
        GTEST_SKIP() << "no permission to mount a small file system here";
    std::string filler = big_data(60 * 1024);
    write_file(dir.file("small/FILLER"), filler.substr(0, 60 * 1024));
    write_sfx(dir, {stored_entry("LAST.BIN", big_data(8 * 1024))});
    RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", "small/"});
    // The verdict is already out when the close finds the disk full.
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting " + pad12("LAST.BIN") +
                         " to small/LAST.BIN, OK   \n" + "\nCan't write file!  Disk full?\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(file_exists_on_disk(dir.file("small/LAST.BIN")));
}

} // namespace
