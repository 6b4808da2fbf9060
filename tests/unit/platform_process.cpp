/*
 * Runs external programs through plat_run_program and plat_run_command and checks both what they
 * print and what the call returns. Small shell scripts stand in for the programs, written to a
 * "bin" directory at the head of PATH or to the current directory. Each call is made by a callback
 * in a child process, which prints the result as "rc=N" after the program's own output, so one
 * string comparison covers both.
 */
#include "platform/platform.h"
#include "tests/support/run.h"
#include "tests/unit/platform_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

void write_script(const std::string &path, const std::string &body, mode_t mode = 0755)
{
    write_file(path, "#!/bin/sh\n" + body);
    // The mode is set here because chmod, unlike file creation, ignores the umask.
    chmod(path.c_str(), mode);
}

// Prints each argument word in brackets.
const char SHOW_ARGS[] = "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n";

// Holds bare pointers, so the strings must outlive the call. `args` leaves out the program's own
// name.
struct ProgramCall {
    const char *program;
    std::vector<const char *> args;
};

void call_program(void *arg)
{
    ProgramCall *c = (ProgramCall *)arg;
    con_printf("rc=%d\n", plat_run_program(c->program, c->args.data(), (int)c->args.size()));
}

void call_command(void *arg)
{
    con_printf("rc=%d\n", plat_run_command((const char *)arg));
}

class ProgramTest : public ::testing::Test
{
  protected:
    // The directory change affects the whole test process, and the children inherit it; the old
    // directory has to be saved first for TearDown.
    void SetUp() override
    {
        char buf[1024];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        start_ = buf;
        ASSERT_EQ(mkdir(here_.file("bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(here_.file("cwd").c_str(), 0755), 0);
        ASSERT_EQ(chdir(here_.file("cwd").c_str()), 0);
        path_.set((here_.file("bin") + ":/usr/bin:/bin").c_str());
    }
    void TearDown() override { ASSERT_EQ(chdir(start_.c_str()), 0); }
    TempDir here_;
    EnvGuard path_{"PATH"};
    std::string start_;
};

} // namespace

TEST_F(ProgramTest, ArgumentWordsPassUnchanged)
{
    write_script(here_.file("cwd/KOV$DISP.EXE"), SHOW_ARGS);
    // The brackets make empty and blank-filled words visible: "" must come out as [] and "two
    // blanks" as one word with both blanks.
    ProgramCall call = {"KOV$DISP.EXE",
                        {"C:\\My Setup\\SETUP.EXE", "$HOME", "a;b", "it's", "\"q\"", "", "`x`",
                         "*.*", "two  blanks"}};
    RunResult r = run_in_child(call_program, &call);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "[C:\\My Setup\\SETUP.EXE][$HOME][a;b][it's][\"q\"][][`x`][*.*][two  blanks]\n"
                     "rc=0\n");
}

TEST_F(ProgramTest, CurrentDirectoryFirstThenSearchPath)
{
    write_script(here_.file("bin/tool"), "echo from path; exit 3\n");
    ProgramCall call = {"tool", {}};
    // Only on the search path.
    RunResult r = run_in_child(call_program, &call);
    EXPECT_EQ(r.out, "from path\nrc=3\n");
    // The current directory wins.
    write_script(here_.file("cwd/tool"), "echo from here\n");
    r = run_in_child(call_program, &call);
    EXPECT_EQ(r.out, "from here\nrc=0\n");
    // A file there that cannot be run is passed over.
    chmod(here_.file("cwd/tool").c_str(), 0644);
    r = run_in_child(call_program, &call);
    EXPECT_EQ(r.out, "from path\nrc=3\n");
    // A directory part is used as it stands.
    chmod(here_.file("cwd/tool").c_str(), 0755);
    // Backslashes must work as separators here. The string is named because `direct` keeps a
    // pointer into it.
    std::string dos = here_.path + "\\cwd\\tool";
    ProgramCall direct = {dos.c_str(), {}};
    r = run_in_child(call_program, &direct);
    EXPECT_EQ(r.out, "from here\nrc=0\n");
}

TEST_F(ProgramTest, ProgramThatCannotStart)
{
    struct {
        const char *name;
        const char *setup; // file to create in cwd, or null
        mode_t mode;
    } cases[] = {
        {"missing.exe", nullptr, 0},
        {"noexec", "noexec", 0644},
        {"badformat", "badformat", 0755}, // executable bit, but no program inside
    };
    for (const auto &c : cases) {
        if (c.setup) {
            // The literal is split because E is a hex digit and would otherwise be read as part of
            // the \x7f escape.
            write_file(here_.file(std::string("cwd/") + c.setup), "\x7f"
                                                                  "ELF junk");
            chmod(here_.file(std::string("cwd/") + c.setup).c_str(), c.mode);
        }
        ProgramCall call = {c.name, {"x"}};
        RunResult r = run_in_child(call_program, &call);
        EXPECT_EQ(r.out, "rc=-1\n") << c.name;
    }
}

TEST_F(ProgramTest, CommandThroughTheInterpreter)
{
    EnvGuard comspec("COMSPEC");
    // With COMSPEC unset the line still gets shell treatment: the semicolons separate commands,
    // and exit 4 comes back as rc=4.
    comspec.set(nullptr);
    char cmd1[] = "echo one; echo \"$0\" >/dev/null; exit 4";
    RunResult r = run_in_child(call_command, cmd1);
    EXPECT_EQ(r.out, "one\nrc=4\n");

    write_script(here_.file("bin/interp"), SHOW_ARGS);
    std::string interp = here_.file("bin/interp");
    comspec.set(interp.c_str());
    // The interpreter must receive this as a single word after -c, with & and *.* untouched.
    char cmd2[] = "copy a b & del *.*";
    r = run_in_child(call_command, cmd2);
    EXPECT_EQ(r.out, "[-c][copy a b & del *.*]\nrc=0\n");

    // An interpreter that does not exist gives -1; there is no fallback to the one used when
    // COMSPEC is unset.
    comspec.set(here_.file("bin/none").c_str());
    r = run_in_child(call_command, cmd2);
    EXPECT_EQ(r.out, "rc=-1\n");
}
