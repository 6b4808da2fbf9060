// The progress indicator: the percentage bytes, and the runs of the display program.
#include "common/state.h"
#include "console/progress.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Runs single progress steps in a child process and checks what they print or launch. A Report
// carries sizes and switches into the child, where report_in_child builds the global run state
// from it before it calls progress_step; report hands back the captured output and exit code. The
// percentage tests compare that output, while the display program tests put a logging script into
// a temporary directory and compare its log.
struct Report {
    int32_t total;
    int32_t done;
    bool display_program;
    bool no_indicator;
    const char *entry_name;
    const char *cwd; // where the display program is looked up first
};

void report_in_child(void *arg)
{
    const Report *r = (const Report *)arg;
    reset_run_state();
    options.display_program = r->display_program;
    options.no_indicator = r->no_indicator;
    progress_total = r->total;
    // What is still unread counts as left: a total of 10 with 4 done leaves 6, the fifth word the
    // script logs.
    header.compressed_size = r->total - r->done;
    strcpy(header.entry_name, r->entry_name);
    strcpy(own_path, "C:\\SETUP.EXE");
    process_mode = MODE_EXTRACT;
    // A failed change of directory ends the child with 99, so a test that expects exit code 0
    // reports it.
    if (r->cwd && chdir(r->cwd) != 0)
        _exit(99);
    progress_step(r->done);
}

RunResult report(const Report &r)
{
    return run_in_child(report_in_child, (void *)&r);
}

TEST(ProgressPercentage, ExactBytes)
{
    struct Case {
        int32_t total, done;
        bool no_indicator;
        const char *out;
    } cases[] = {
        {0, 0, false, "   0%\b\b\b\b\b"},       // an empty entry
        {2000, 1, false, "   0%\b\b\b\b\b"},    // 1 of 2000 rounds down to 0
        {2000, 1000, false, "  50%\b\b\b\b\b"}, //
        {2000, 1999, false, " 100%\b\b\b\b\b"}, // 1999 of 2000 rounds up to 1000 thousandths
        {7225, 7225, false, " 100%\b\b\b\b\b"}, // the whole entry
        {2000, 1000, true, ""},                 // switch i
    };
    for (const Case &c : cases) {
        RunResult r = report({c.total, c.done, false, c.no_indicator, "A.TXT", nullptr});
        EXPECT_EQ(r.code, 0) << c.done << " of " << c.total;
        EXPECT_EQ(r.out, c.out) << c.done << " of " << c.total;
    }
}

class DisplayProgramTest : public ::testing::Test
{
  protected:
    TempDir dir;
    void SetUp() override
    {
        // Logs each run's argument words, one bracketed word each, one run a line.
        std::string script = dir.file("KOV$DISP.EXE");
        write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"" +
                               dir.file("log") + "\"\necho >> \"" + dir.file("log") + "\"\n");
        chmod(script.c_str(), 0755);
    }
    // A missing log reads as empty, which means the script never ran: even a run without arguments
    // would leave a line feed.
    std::string log() const
    {
        return file_exists_on_disk(dir.file("log")) ? read_file(dir.file("log")) : "";
    }
};

TEST_F(DisplayProgramTest, RunsWithSixWordsAndPrintsNoPercentage)
{
    // The switch that silences the percentage does not stop the display program, so both passes
    // expect the same log line.
    for (bool no_indicator : {false, true}) {
        // The script appends, so a line left by the pass before would be taken for this one.
        unlink(dir.file("log").c_str());
        RunResult r = report({7225, 0, true, no_indicator, "DOCS\\README.TXT", dir.path.c_str()});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(log(), "[C:\\SETUP.EXE][DOCS\\README.TXT][7225][0][7225][E]\n");
    }
}

TEST_F(DisplayProgramTest, NamesReachItUnchangedAsOneWord)
{
    // A shell would split, expand or execute parts of this name; the log must show it intact
    // between one pair of brackets.
    const char *name = "MY DIR\\a $HOME; rm -rf x 'q' \"dq\" `id`.txt";
    RunResult r = report({10, 4, true, false, name, dir.path.c_str()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(log(), std::string("[C:\\SETUP.EXE][") + name + "][10][4][6][E]\n");
}

TEST_F(DisplayProgramTest, NotRunForItsOwnEntry)
{
    // The whole entry name is compared, ignoring case: a directory in front, a missing letter or
    // an extra one makes it another file.
    struct Case {
        const char *name;
        bool runs;
    } cases[] = {
        {"KOV$DISP.EXE", false},     {"kov$disp.exe", false}, {"Kov$Disp.Exe", false},
        {"BIN\\KOV$DISP.EXE", true}, {"KOV$DISP.EX", true},   {"KOV$DISP.EXE2", true},
    };
    for (const Case &c : cases) {
        unlink(dir.file("log").c_str());
        RunResult r = report({5, 5, true, false, c.name, dir.path.c_str()});
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(log().empty(), !c.runs) << c.name;
    }
}

TEST_F(DisplayProgramTest, MissingProgramIsNotAnError)
{
    TempDir empty;
    RunResult r = report({5, 5, true, false, "A.TXT", empty.path.c_str()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
}

} // namespace
