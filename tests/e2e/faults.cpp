// Faults from outside: Ctrl-Break and the other ending signals at several points of a large
// extraction, a target that cannot be written, standard input that cannot answer, and an archive of
// 100,000 entries.
#include "tests/e2e/sfx_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <random>

namespace
{

// Several megabytes that compress, but not so well that decoding is instant.
std::string large_data(size_t size)
{
    std::mt19937 rng(7);
    std::string words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
    std::string s;
    while (s.size() < size) {
        s += words[rng() % 6];
        if (rng() % 5 == 0)
            s += (char)('a' + rng() % 26);
    }
    s.resize(size);
    return s;
}

// A self-extractor holding one large compressed BIG.TXT.
std::string write_big_sfx(const TempDir &dir, const std::string &data)
{
    kovpack::ArchiveSpec a = sample_archive();
    kovpack::EntrySpec e;
    e.name = "BIG.TXT";
    e.data = data;
    e.method = 3;
    a.entries.push_back(e);
    return write_native(dir, "x.sfx", kovpack::self_extractor_bytes(native_stub(), a));
}

TEST(Faults, BreakAtSeveralPointsLeavesNoPartialFile)
{
    TempDir dir;
    std::string data = large_data(24 << 20);
    write_big_sfx(dir, data);
    int interrupted = 0;
    for (int ms : {0, 30, 120, 300, 600, 1000}) {
        SCOPED_TRACE(ms);
        std::string out = dir.file("out" + std::to_string(ms));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        RunOptions opts;
        // Counted from the sign that the entry is being written, not from the start (a
        // loaded machine can take long to get there).
        opts.interrupt_after_output = "Extracting BIG.TXT";
        opts.interrupt_after_ms = ms;
        RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", out + "/"}, opts);
        if (r.code == 1) {
            // Interrupted: the message, and no part and no temporary left in the target. On a
            // loaded machine the break can come after the file was put in place, whole.
            interrupted++;
            EXPECT_EQ(r.out.substr(r.out.size() - 17), "\nBreak signaled!\n");
            std::vector<std::string> names = list_dir(out);
            if (!names.empty()) {
                EXPECT_EQ(names, std::vector<std::string>{"BIG.TXT"}) << r.out;
                EXPECT_TRUE(read_file(out + "/BIG.TXT") == data) << "a part under the final name";
            }
        } else {
            // Finished before the signal came: the whole file.
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_TRUE(read_file(out + "/BIG.TXT") == data);
        }
    }
    EXPECT_GT(interrupted, 0);
}

TEST(Faults, EndingSignalsKeepTheOldFileOrPutTheWholeNewOne)
{
    // An extraction over an existing file, ended by each signal a user or a system sends:
    // the name holds the old file or the whole new one, never a part, and after a signal
    // that can be caught no temporary is left. A reader that goes away ends nothing.
    TempDir dir;
    std::string data = large_data(8 << 20);
    write_big_sfx(dir, data);
    const std::string old_file = "the old file\n";
    struct Case {
        const char *name;
        int signal; // 0: the reader of standard output goes away instead
        bool caught;
    };
    const Case cases[] = {
        {"INT", SIGINT, true},   {"TERM", SIGTERM, true}, {"HUP", SIGHUP, true},
        {"QUIT", SIGQUIT, true}, {"PIPE", 0, true},       {"KILL", SIGKILL, false},
    };
    for (const Case &c : cases) {
        int ended = 0;
        for (int ms : {0, 250}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(ms) + " ms");
            std::string out = dir.file(std::string("out") + c.name + std::to_string(ms));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            write_file(out + "/BIG.TXT", old_file);
            RunOptions opts;
            opts.interrupt_after_output = "Extracting BIG.TXT";
            if (c.signal) {
                opts.interrupt_signal = c.signal;
                opts.interrupt_after_ms = ms;
            } else {
                opts.close_output_after = 1;
            }
            RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", out + "/"}, opts);
            std::vector<std::string> names = list_dir(out);
            std::string now = read_file(out + "/BIG.TXT");
            if (r.code == 0) {
                EXPECT_TRUE(now == data) << "a part under the final name";
                EXPECT_EQ(names, std::vector<std::string>{"BIG.TXT"});
                continue;
            }
            ended++;
            // Ended while the entry was written: the old file; ended later: the whole new one.
            EXPECT_TRUE(now == old_file || now == data) << "a part under the final name";
            if (c.caught) {
                EXPECT_EQ(r.code, 1);
                EXPECT_EQ(r.out.substr(r.out.size() - 17), "\nBreak signaled!\n");
                EXPECT_EQ(names, std::vector<std::string>{"BIG.TXT"});
            } else {
                EXPECT_EQ(r.code, 128 + c.signal);
                // At most the hidden temporary, never a part under the name.
                ASSERT_LE(names.size(), 2u);
                if (names.size() == 2) {
                    EXPECT_EQ(names[0].substr(0, 8), ".kovsfx-");
                }
            }
        }
        if (c.signal)
            EXPECT_GT(ended, 0) << c.name << ": no run was ended";
        else
            EXPECT_EQ(ended, 0) << "a broken pipe ended the run";
    }
}

TEST(Faults, TargetWithoutWritePermission)
{
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    kovpack::ArchiveSpec a = sample_archive();
    kovpack::EntrySpec e;
    e.name = "A.TXT";
    e.data = "abc";
    a.entries.push_back(e);
    write_native(dir, "x.sfx", kovpack::self_extractor_bytes(native_stub(), a));
    std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    RunOptions opts;
    opts.as_nobody = true;
    RunResult r = run_sfx(dir, "x.sfx", {"-y", locked + "/"}, opts);
    EXPECT_EQ(r.out, processing("./x.sfx") + date_line + "Can't open " + locked +
                         "/A.TXT\nSkipped A.TXT\n" + "     0 file(s)\n" +
                         "\nFound     1 error(s)!\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(list_dir(locked).empty());
}

TEST(Faults, InputThatCannotAnswer)
{
    TempDir dir;
    write_native(dir, "x.sfx", kovpack::self_extractor_bytes(native_stub(), sample_archive()));
    const std::string raw = processing("./x.sfx") + date_line + "\nContinue extraction? " +
                            "\nCan't accept input in RAW mode.  Try /y switch.\n";
    RunOptions closed;
    closed.no_stdin = true;
    RunResult c = run_sfx(dir, "x.sfx", {}, closed);
    EXPECT_EQ(c.out, raw);
    EXPECT_EQ(c.code, 1);

    RunOptions terminal;
    terminal.raw_terminal = true;
    RunResult t = run_sfx(dir, "x.sfx", {}, terminal);
    EXPECT_EQ(t.out, raw);
    EXPECT_EQ(t.code, 1);

    // Nothing needs an answer with -y: the same run goes through.
    RunResult y = run_sfx(dir, "x.sfx", {"-y"}, terminal);
    EXPECT_EQ(y.code, 0);
}

TEST(Faults, HundredThousandEntries)
{
    TempDir dir;
    kovpack::ArchiveSpec a = sample_archive();
    for (int i = 0; i < 100000; i++) {
        kovpack::EntrySpec e;
        e.name = "D" + std::to_string(i / 1000) + "\\F" + std::to_string(i) + ".TXT";
        e.data = std::to_string(i);
        a.entries.push_back(e);
    }
    write_native(dir, "x.sfx", kovpack::self_extractor_bytes(native_stub(), a));
    RunResult t = run_sfx(dir, "x.sfx", {"-t", "-i", "F99999.TXT"});
    EXPECT_EQ(t.out, processing("./x.sfx") + date_line +
                         "Testing D99\\F99999.TXT, OK   \n     1 file(s)\n");
    EXPECT_EQ(t.code, 0);
    RunResult l = run_sfx(dir, "x.sfx", {"-l"});
    EXPECT_EQ(l.code, 0);
    EXPECT_NE(l.out.find("\n100000 files     488890     488890 1.000\n"), std::string::npos)
        << l.out.substr(l.out.size() - 200);
}

} // namespace
