// The display program on its own: plain lines into a pipe, one redrawn line per entry on a
// terminal, and its refusal of a wrong command line.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string display_path()
{
    std::string sfx = kovsfx_path();
    return sfx.substr(0, sfx.rfind('/') + 1) + "KOV$DISP.EXE";
}

typedef std::vector<std::string> Words;

const Words calls[] = {
    {"C:\\SETUP.EXE", "+", "0", "0", "0", "+"},
    {"C:\\SETUP.EXE", "DOCS\\README.TXT", "7225", "0", "7225", "E"},
    {"C:\\SETUP.EXE", "DOCS\\README.TXT", "7225", "3000", "4225", "E"},
    {"C:\\SETUP.EXE", "DOCS\\README.TXT", "7225", "7225", "0", "E"},
    {"C:\\SETUP.EXE", "DOCS\\README.TXT", "7225", "7225", "0", "E"},
    {"C:\\SETUP.EXE", "B.TXT", "10", "0", "10", "T"},
    {"C:\\SETUP.EXE", "B.TXT", "10", "10", "0", "T"},
    {"C:\\SETUP.EXE", "B.TXT", "10", "0", "0", "-"},
};

const char readme_0[] = "Extracting DOCS\\README.TXT [....................]   0% 0 of 7225 bytes";
const char readme_41[] =
    "Extracting DOCS\\README.TXT [########............]  41% 3000 of 7225 bytes";
const char readme_100[] =
    "Extracting DOCS\\README.TXT [####################] 100% 7225 of 7225 bytes";
const char b_0[] = "Testing B.TXT [....................]   0% 0 of 10 bytes";
const char b_100[] = "Testing B.TXT [####################] 100% 10 of 10 bytes";

TEST(DisplayProgram, PlainLinesWhenNotATerminal)
{
    std::string out;
    for (const Words &w : calls) {
        RunResult r = run_program(display_path(), w);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        out += r.out;
    }
    EXPECT_EQ(out, std::string("Progress of C:\\SETUP.EXE:\n") + readme_0 + "\n" + readme_41 +
                       "\n" + readme_100 + "\n" + readme_100 + "\n" + b_0 + "\n" + b_100 +
                       "\nFinished with C:\\SETUP.EXE.\n");
}

// Runs the program on a terminal of the given width and gives back what it wrote there.
// With stdout_to_null the program's standard output is the null device, as it is when the
// self-extractor's console is silenced.
std::string run_on_terminal(const Words &words, int columns, bool stdout_to_null = false)
{
    int master;
    winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = (unsigned short)columns;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (stdout_to_null) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            close(null_fd);
        }
        std::vector<char *> argv;
        std::string path = display_path();
        argv.push_back(&path[0]);
        for (const std::string &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            out.append(buf, (size_t)n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has closed the terminal
    }
    close(master);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(DisplayProgram, RedrawsOneLinePerEntryOnATerminal)
{
    std::string out;
    for (const Words &w : calls)
        out += run_on_terminal(w, 100);
    // The terminal turns each line feed into a carriage return and a line feed.
    const std::string up = "\x1b[A\r", clear = "\x1b[K\r\n";
    EXPECT_EQ(out, std::string("Progress of C:\\SETUP.EXE:\r\n") + "\r" + readme_0 + clear + up +
                       readme_41 + clear + up + readme_100 + clear + up + readme_100 + clear +
                       "\r" + b_0 + clear + up + b_100 + clear +
                       "Finished with C:\\SETUP.EXE.\r\n");
}

TEST(DisplayProgram, LongNameIsShortenedToTheTerminalWidth)
{
    std::string out = run_on_terminal(
        {"C:\\SETUP.EXE", "A LONG DIRECTORY\\ANOTHER LONG ONE\\FILE.TXT", "10", "0", "10", "E"},
        70);
    // 69 characters: the end of the name is kept, the cursor never reaches the last column.
    EXPECT_EQ(out, "\rExtracting ... ONE\\FILE.TXT [....................]   0% 0 of 10 "
                   "bytes\x1b[K\r\n");
}

TEST(DisplayProgram, SilencedConsoleStillShowsOnTheTerminal)
{
    EXPECT_EQ(run_on_terminal(calls[0], 100, true), "Progress of C:\\SETUP.EXE:\r\n");
}

TEST(DisplayProgram, RefusesAWrongCommandLine)
{
    for (const Words &w :
         {Words{}, Words{"a", "b", "1", "2", "3"}, Words{"a", "b", "1", "2", "3", "E", "extra"},
          Words{"a", "b", "1", "2x", "3", "E"}, Words{"a", "b", "1", "2", "3", ""},
          Words{"a", "b", "1", "2", "3", "EE"}}) {
        RunResult r = run_program(display_path(), w);
        EXPECT_EQ(r.code, 2) << w.size();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: "), std::string::npos);
    }
}

} // namespace
