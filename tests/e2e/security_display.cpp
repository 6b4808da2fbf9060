// The progress reports end to end: the console percentage, and with -d the runs of the
// display program, logged by a small script named KOV$DISP.EXE in the run's directory.
#include "tests/e2e/sfx_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using kovpack::ArchiveSpec;
using kovpack::EntrySpec;

namespace
{

// Packs small archives, runs them and compares two records of the same run: the console output and
// the log of display calls. The fixture puts the logging script into the run's directory before
// each test. A test then builds setup.sfx, runs it and reads the log, which stays empty if the
// script was not started. The script only appends, so tests that run the extractor repeatedly
// delete the log between runs.
EntrySpec stored(const std::string &name, const std::string &data)
{
    EntrySpec e;
    e.name = name;
    e.data = data;
    e.method = 0;
    e.modified_time = sample_time;
    return e;
}

// Makes repeatable text, so a second call with the same size gives the bytes to compare with.
// Steps of 7 modulo 26 visit all the letters before repeating: a, h, o, v, c and so on.
std::string sample_data(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + (i * 7) % 26);
    return s;
}

class DisplayRunTest : public ::testing::Test
{
  protected:
    TempDir dir;

    void SetUp() override
    {
        std::string script = dir.file("KOV$DISP.EXE");
        // Writes one line per call with each argument in its own brackets. The quoted "$@" keeps
        // blanks inside an argument, so the brackets show where the arguments were really split.
        // The log's name is relative and thus depends on the working directory of the run.
        write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> log\n"
                           "echo >> log\n");
        chmod(script.c_str(), 0755);
    }

    void make_sfx(const std::vector<EntrySpec> &entries)
    {
        ArchiveSpec a = sample_archive();
        a.entries = entries;
        write_native(dir, "setup.sfx", kovpack::self_extractor_bytes(native_stub(), a));
    }

    RunResult run(const std::vector<std::string> &args) { return run_sfx(dir, "setup.sfx", args); }

    // A missing log reads as empty, so a run without display calls can be compared with "".
    std::string log() const
    {
        return file_exists_on_disk(dir.file("log")) ? read_file(dir.file("log")) : "";
    }
};

const std::string start_call = "[./setup.sfx][+][0][0][0][+]\n";

// After the program's path and the entry's name come the size, the bytes done, the bytes left and
// a letter. Done and left add up to 7225 until the closing call, which has zeros and a minus sign.
// The completed state is reported twice.
TEST_F(DisplayRunTest, StoredEntryGetsTheStartStepAndEndCalls)
{
    make_sfx({stored("DOCS\\README.TXT", sample_data(7225))});
    RunResult r = run({"-y", "-d"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line +
                         "Extracting DOCS\\README.TXT, OK   \n"
                         "     1 file(s)\n");
    EXPECT_EQ(log(), start_call + "[./setup.sfx][DOCS\\README.TXT][7225][0][7225][E]\n"
                                  "[./setup.sfx][DOCS\\README.TXT][7225][7225][0][E]\n"
                                  "[./setup.sfx][DOCS\\README.TXT][7225][7225][0][E]\n"
                                  "[./setup.sfx][DOCS\\README.TXT][7225][0][0][-]\n");
    EXPECT_EQ(read_file(dir.file("DOCS/README.TXT")), sample_data(7225));
}

TEST_F(DisplayRunTest, TestRunCarriesTheLetterTAndSwitchIChangesNothing)
{
    make_sfx({stored("A.TXT", sample_data(30000))});
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-t", "-d"}, std::vector<std::string>{"-t", "-d", "-i"}}) {
        // Without this the second round would find the first round's calls in front of its own.
        unlink(dir.file("log").c_str());
        RunResult r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, processing("./setup.sfx") + date_line +
                             "Testing A.TXT, OK   \n"
                             "     1 file(s)\n");
        // The middle call falls at 26624 bytes, leaving 30000 - 26624 = 3376.
        EXPECT_EQ(log(), start_call + "[./setup.sfx][A.TXT][30000][0][30000][T]\n"
                                      "[./setup.sfx][A.TXT][30000][26624][3376][T]\n"
                                      "[./setup.sfx][A.TXT][30000][30000][0][T]\n"
                                      "[./setup.sfx][A.TXT][30000][30000][0][T]\n"
                                      "[./setup.sfx][A.TXT][30000][0][0][-]\n");
    }
}

TEST_F(DisplayRunTest, ListingRunGivesOnlyTheStartAndEndCalls)
{
    make_sfx({stored("A.TXT", sample_data(100)), stored("B.TXT", sample_data(200))});
    RunResult r = run({"-l", "-d"});
    EXPECT_EQ(r.code, 0);
    // The closing call carries the last entry's name, here with its size of 200 in the last
    // number.
    EXPECT_EQ(log(), start_call + "[./setup.sfx][B.TXT][0][0][200][-]\n");
}

// The entry's name is in lower case and still matches the display program's. It is tested and
// counted as usual; only its calls are left out, and the closing call names A.TXT.
TEST_F(DisplayRunTest, ItsOwnEntryGivesNoCalls)
{
    make_sfx({stored("kov$disp.exe", sample_data(500)), stored("A.TXT", sample_data(10))});
    RunResult r = run({"-t", "-d"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line +
                         "Testing kov$disp.exe, OK   \n"
                         "Testing A.TXT, OK   \n"
                         "     2 file(s)\n");
    EXPECT_EQ(log(), start_call + "[./setup.sfx][A.TXT][10][0][10][T]\n"
                                  "[./setup.sfx][A.TXT][10][10][0][T]\n"
                                  "[./setup.sfx][A.TXT][10][10][0][T]\n"
                                  "[./setup.sfx][A.TXT][10][0][0][-]\n");
}

TEST_F(DisplayRunTest, NameWithShellCharactersArrivesAsOneArgumentAndRunsNothing)
{
    const std::string name = "MY DIR\\it's \"$HOME\"; touch PWNED; `touch PWNED2`.txt";
    make_sfx({stored(name, "abc")});
    RunResult r = run({"-t", "-d"});
    EXPECT_EQ(r.code, 0);
    std::string call = "[./setup.sfx][" + name + "]";
    EXPECT_EQ(log(), start_call + call + "[3][0][3][T]\n" + call + "[3][3][0][T]\n" + call +
                         "[3][3][0][T]\n" + call + "[3][0][0][-]\n");
    // Had a shell interpreted the name, its touch commands would have left these files in the
    // run's directory.
    EXPECT_FALSE(file_exists_on_disk(dir.file("PWNED")));
    EXPECT_FALSE(file_exists_on_disk(dir.file("PWNED2")));
}

// Switch -* empties the console only together with both -d and -y. Without -d the percentage
// appears as usual and no call is logged.
TEST_F(DisplayRunTest, QuietConsoleOnlyWithDisplayProgramAndYes)
{
    make_sfx({stored("A.TXT", "abc")});
    const std::string head = processing("./setup.sfx") + date_line;
    const std::string tail = "     1 file(s)\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool display_runs;
    } cases[] = {
        {{"-t", "-d", "-y", "-*"}, "", true},
        {{"-t", "-d", "-*"}, head + "Testing A.TXT, OK   \n" + tail, true},
        {{"-t", "-y", "-*"},
         head + "Testing A.TXT,    0%\b\b\b\b\b 100%\b\b\b\b\b 100%\b\b\b\b\bOK   \n" + tail,
         false},
    };
    for (const Case &c : cases) {
        unlink(dir.file("log").c_str());
        RunResult r = run(c.args);
        // The message reads the third argument, so a new case needs at least three.
        EXPECT_EQ(r.code, 0) << c.args[2];
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(!log().empty(), c.display_runs) << c.args[2];
    }
}

// The percentage is rounded down: 26624 of 30000 is 88.7, shown as 88%. An empty entry shows 0%
// twice and never reaches 100%. The script is present, but without -d it must not run.
TEST_F(DisplayRunTest, PercentageWithoutTheDisplayProgram)
{
    make_sfx({stored("A.TXT", sample_data(30000)), stored("EMPTY.TXT", "")});
    RunResult r = run({"-t"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              processing("./setup.sfx") + date_line +
                  "Testing A.TXT,    0%\b\b\b\b\b  88%\b\b\b\b\b 100%\b\b\b\b\b 100%\b\b\b\b\b"
                  "OK   \n"
                  "Testing EMPTY.TXT,    0%\b\b\b\b\b   0%\b\b\b\b\bOK   \n"
                  "     2 file(s)\n");
    r = run({"-t", "-i"});
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line +
                         "Testing A.TXT, OK   \n"
                         "Testing EMPTY.TXT, OK   \n"
                         "     2 file(s)\n");
    EXPECT_EQ(log(), "");
}

} // namespace
