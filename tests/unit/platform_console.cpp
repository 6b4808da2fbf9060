/*
 * Runs the console, exit, break and sleep functions of the platform layer against real pipes,
 * pseudo-terminals and signals. Most tests run their body in a child process through run_in_child
 * and compare its output and exit code, so closing descriptors or ending the process does not
 * touch the test program. The exit hook is the exception: it is tested in the test process itself
 * and returns by longjmp. plat_startup begins a run, and from then on output to a pipe may be held
 * back, so several tests end with _exit to show what had really been written.
 */
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace
{

enum StdinKind { STDIN_PIPE, STDIN_DEV_NULL, STDIN_CLOSED, STDIN_FILE, TTY_CANONICAL, TTY_RAW };

// Opens a pseudo-terminal; returns the master, the terminal side in *slave.
int open_terminal(int *slave)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process. grantpt()
    // and unlockpt() must both succeed before the other side can be opened.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    *slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    return *slave < 0 ? -1 : master;
}

// Runs in the child: puts the wanted kind of input on descriptor 0 and prints the answer of
// con_stdin_is_raw() as 0 or 1.
void report_raw(void *arg)
{
    StdinKind kind = *(StdinKind *)arg;
    int master = -1, slave = -1;
    switch (kind) {
    case STDIN_PIPE:
        break; // run_in_child gives a pipe
    case STDIN_DEV_NULL:
        dup2(open("/dev/null", O_RDONLY), 0);
        break;
    case STDIN_CLOSED:
        close(0);
        break;
    case STDIN_FILE:
        // Any regular file would do; the running program's own image is one that exists without
        // being created.
        dup2(open("/proc/self/exe", O_RDONLY), 0);
        break;
    case TTY_CANONICAL:
    case TTY_RAW: {
        // The master stays open until the child ends, because closing it would hang up the
        // terminal side under test.
        master = open_terminal(&slave);
        if (master < 0)
            _exit(99);
        struct termios t;
        tcgetattr(slave, &t);
        // cfmakeraw() clears ICANON among other flags. The other case sets ICANON explicitly, so
        // it does not depend on the terminal's defaults.
        if (kind == TTY_RAW)
            cfmakeraw(&t);
        else
            t.c_lflag |= ICANON;
        tcsetattr(slave, TCSANOW, &t);
        dup2(slave, 0);
        break;
    }
    }
    con_printf("%d", con_stdin_is_raw());
}

} // namespace

// Closed input counts as raw just like a raw terminal, while a pipe, a file and /dev/null do not.
TEST(PlatformConsole, RawModeCheck)
{
    struct {
        StdinKind kind;
        const char *name;
        const char *raw;
    } cases[] = {
        {STDIN_PIPE, "pipe", "0"},        {STDIN_DEV_NULL, "/dev/null", "0"},
        {STDIN_CLOSED, "closed", "1"},    {STDIN_FILE, "file", "0"},
        {TTY_CANONICAL, "terminal", "0"}, {TTY_RAW, "raw terminal", "1"},
    };
    for (auto &c : cases) {
        RunResult r = run_in_child(report_raw, &c.kind);
        ASSERT_EQ(r.code, 0) << c.name;
        EXPECT_EQ(r.out, c.raw) << c.name;
    }
}

TEST(PlatformConsole, OutputIsWrittenAtOnceOutsideARun)
{
    // The child ends with _exit right after printing: nothing may be held in a buffer.
    RunResult r = run_in_child(
        [](void *) {
            // A long text with a different last character shows that con_printf neither cuts its
            // result nor loses the end.
            std::string big(5000, 'x');
            big[4999] = 'y';
            con_printf("[%5d|%-4s|%c|%lu|%lX|%ld|%.3s]\n", 42, "ab", 'z', 4000000000ul, 0xBEEFul,
                       -7l, "abcdef");
            con_printf("%s\n", big.c_str());
            // con_write takes its text literally, so the %d must arrive unchanged.
            con_write("plain %d\n");
            _exit(3);
        },
        nullptr);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out,
              "[   42|ab  |z|4000000000|BEEF|-7|abc]\n" + std::string(4999, 'x') + "y\nplain %d\n");
}

// Each child prints "before ", performs one step, prints "after" and ends with _exit. What the
// parent receives is what the step itself forced out, and "after" must never be in it.
TEST(PlatformConsole, RunHoldsPipedOutputWhileNothingWaits)
{
    // In a run, output to a pipe is held: text printed before each step is out once the step
    // has come (the child then ends with _exit, which writes nothing held).
    struct Case {
        const char *name;
        void (*step)(void);
        // For the step that waits 150 ms, the old text goes out when more is printed, but "later "
        // is itself new and stays held, so it is missing here. The two exits never get as far as
        // "after".
        std::string out;
    } cases[] = {
        {"nothing", [] {}, ""},
        {"a read of input", [] { con_getchar(); }, "before "},
        {"a pause", [] { plat_sleep_seconds(0); }, "before "},
        {"another program",
         [] {
             // The program writes to the same pipe directly. Held text must go out before it
             // starts, or "program" would come first.
             const char *args[] = {"-c", "echo program"};
             plat_run_program("/bin/sh", args, 2);
         },
         "before program\n"},
        {"a redirection and back",
         [] {
             con_redirect_to_null();
             con_printf("hidden ");
             con_restore();
         },
         "before "},
        {"text older than a tenth of a second",
         [] {
             usleep(150 * 1000);
             con_printf("later ");
         },
         "before "},
        {"a buffer's worth", [] { con_write(std::string(4096, 'x').c_str()); },
         "before " + std::string(4096, 'x')},
        {"the end of the run", [] { plat_exit(0); }, "before "},
        {"the end at once (a break)", [] { plat_exit_now(0); }, "before "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_in_child(
            [](void *arg) {
                // Without this call no run has begun and output would go out at once, as in the
                // test above.
                plat_startup();
                con_printf("before ");
                ((const Case *)arg)->step();
                con_printf("after");
                _exit(0);
            },
            (void *)&c, "x");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, 0);
    }
}

TEST(PlatformConsole, RunWritesToATerminalAtOnce)
{
    RunResult r = run_in_child(
        [](void *) {
            int slave;
            int master = open_terminal(&slave);
            if (master < 0)
                _exit(99);
            // Keeps the pipe to the parent, as descriptor 1 is about to become the terminal. The
            // replacement comes before plat_startup(), so the run starts with a terminal as its
            // output.
            int pipe_out = dup(1);
            dup2(slave, 1);
            plat_startup();
            con_printf("shown");
            char got[64];
            // Reads what reached the terminal while the child is still running, then passes it on
            // to the parent through the saved pipe.
            ssize_t n = read(master, got, sizeof got);
            if (n > 0 && write(pipe_out, got, (size_t)n) != n)
                _exit(98);
            _exit(0);
        },
        nullptr);
    EXPECT_EQ(r.out, "shown");
    EXPECT_EQ(r.code, 0);
}

TEST(PlatformConsole, ReadsOneByteAtATime)
{
    RunResult r = run_in_child(
        [](void *) {
            int a = con_getchar();
            // No read-ahead: the next byte is still in the pipe.
            char direct = 0;
            // Goes around the console layer. If con_getchar() had fetched more than one byte, 'b'
            // would be gone from the pipe and the order below would shift.
            if (read(0, &direct, 1) != 1)
                _exit(9);
            int c = con_getchar();
            // The byte 0xFF must come back as 255 and not as -1, which is kept for the end of
            // input.
            int d = con_getchar();
            int end = con_getchar();
            con_printf("%d %c %d %d %d", a, direct, c, d, end);
        },
        nullptr, std::string("ab\xff\n", 4));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "97 b 255 10 -1");
}

TEST(PlatformConsole, KeyWaitingOnlyForATerminalAndNeverConsumes)
{
    RunResult r = run_in_child(
        [](void *) {
            int piped = con_key_waiting(); // a pipe with input is no keyboard
            int slave;
            int master = open_terminal(&slave);
            if (master < 0)
                _exit(99);
            dup2(slave, 0);
            plat_startup(); // what standard input is, is settled at the start of a run
            int empty = con_key_waiting();
            // The line end is needed because a terminal in canonical mode hands over input only
            // when the line is complete.
            if (write(master, "k\n", 2) != 2)
                _exit(98);
            int pending = 0;
            // Input may take a moment to arrive at the other side, so this asks up to 1000 times
            // with 1 ms between.
            for (int i = 0; i < 1000 && !pending; i++) {
                pending = con_key_waiting();
                if (!pending)
                    usleep(1000);
            }
            int again = con_key_waiting();
            // The con_getchar() call shows that asking twice has left the k in place. The other
            // values are already in variables, so the order in which the arguments are evaluated
            // does not matter.
            con_printf("%d %d %d %d %c", piped, empty, pending, again, con_getchar());
            plat_exit(0); // the end of a run writes out what the console holds
        },
        nullptr, "data");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "0 0 1 1 k");
}

TEST(PlatformConsole, RedirectToNullAndBack)
{
    RunResult r = run_in_child(
        [](void *) {
            con_printf("before ");
            // Text printed before the redirection must still reach the old output, and nothing
            // printed during it may appear after con_restore().
            if (con_redirect_to_null() != 0)
                _exit(9);
            con_printf("hidden ");
            con_write("hidden too ");
            con_restore();
            con_printf("after");
            con_restore(); // a second restore changes nothing
            con_printf(".");
        },
        nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "before after.");
}

// ---- exit and break ---------------------------------------------------------------------

namespace
{

// Shared by the exit tests. In a child the count starts from the value the parent had at the fork,
// so a test in the test process that changes it must reset it itself.
int cleanups = 0;
jmp_buf harness;
int hooked_code = -1;

void count_cleanup(void)
{
    cleanups++;
    con_printf("cleanup %d\n", cleanups);
}

// Calls plat_exit() from within the exit function. The inner code, 7, wins over the outer 2, and
// the function is not entered a second time.
void cleanup_that_exits(void)
{
    con_printf("inner\n");
    plat_exit(7);
}

void hook(int code)
{
    // The code is kept in a variable because the jump carries only the fixed value 1. The hook
    // must not return, as the caller of plat_exit() does not expect to go on.
    hooked_code = code;
    longjmp(harness, 1);
}

} // namespace

// plat_exit() runs the registered function once and then ends with the code; plat_exit_now() skips
// it, so that case prints nothing.
TEST(PlatformExit, ExitFunctionRunsOnce)
{
    struct {
        void (*fn)(void *);
        const char *out;
        int code;
    } cases[] = {
        {[](void *) {
             plat_at_exit(count_cleanup);
             plat_exit(5);
         },
         "cleanup 1\n", 5},
        // An exit from inside the exit function does not run it again.
        {[](void *) {
             plat_at_exit(cleanup_that_exits);
             plat_exit(2);
         },
         "inner\n", 7},
        {[](void *) {
             plat_at_exit(count_cleanup);
             plat_exit_now(4);
         },
         "", 4},
        {[](void *) { plat_exit(0); }, "", 0},
    };
    for (const auto &c : cases) {
        RunResult r = run_in_child(c.fn, nullptr);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, c.code);
    }
}

TEST(PlatformExit, HookReplacesTheExit)
{
    cleanups = 0;
    plat_at_exit([] { cleanups++; });
    plat_exit_hook = hook;
    // setjmp() first returns 0 and plat_exit(3) is called; the hook jumps back here, setjmp()
    // returns 1 and the test goes on below. The jump target must be set again for the second exit.
    if (setjmp(harness) == 0)
        plat_exit(3);
    EXPECT_EQ(hooked_code, 3);
    EXPECT_EQ(cleanups, 1);
    hooked_code = -1;
    if (setjmp(harness) == 0)
        plat_exit(1);
    EXPECT_EQ(hooked_code, 1);
    EXPECT_EQ(cleanups, 1); // run once
    // The hook must not stay set: harness refers to this function's frame, which is gone once the
    // test returns.
    plat_exit_hook = nullptr;
}

namespace
{

// Changed in a signal handler and read outside it, hence volatile and sig_atomic_t.
volatile sig_atomic_t breaks = 0;

void note_break(int)
{
    breaks = breaks + 1;
}

// Sends SIGINT to the caller every 20 ms until it is killed.
pid_t start_interrupter()
{
    // Taken before the fork, so the child has the number of the process it is to signal. Signals
    // are repeated because a single one could arrive before the call under test has begun to wait.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Ends by itself after 3000 * 20 ms = 60 seconds, should the caller never kill it. The
        // caller is expected to kill it and collect it with waitpid().
        for (int i = 0; i < 3000; i++) {
            usleep(20000);
            kill(parent, SIGINT);
        }
        _exit(0);
    }
    return pid;
}

} // namespace

TEST(PlatformBreak, HandlerInterruptsConsoleRead)
{
    RunResult r = run_in_child(
        [](void *) {
            int fds[2];
            if (pipe(fds) != 0)
                _exit(9);
            dup2(fds[0], 0); // input that never comes: the write end stays open
            // Set before the sender starts, since SIGINT would otherwise end the child.
            plat_set_break_handler(note_break);
            pid_t sender = start_interrupter();
            int c = con_getchar();
            kill(sender, SIGKILL);
            waitpid(sender, nullptr, 0);
            // con_getchar() gives -1 at the end of input as well, so the count proves that a break
            // did arrive.
            con_printf("%d %d", c, breaks > 0);
        },
        nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "-1 1");
}

TEST(PlatformBreak, NullHandlerIgnoresTheBreak)
{
    RunResult r = run_in_child(
        [](void *) {
            plat_set_break_handler(nullptr);
            // By default SIGINT would end the child here and nothing would be printed.
            raise(SIGINT);
            con_printf("alive");
        },
        nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "alive");
}

// A signal cuts a system sleep short, so one second under a SIGINT every 20 ms passes only if the
// remaining time is waited out.
TEST(PlatformSleep, WaitsTheWholeTimeThroughSignals)
{
    RunResult r = run_in_child(
        [](void *) {
            plat_set_break_handler(note_break);
            pid_t sender = start_interrupter();
            timespec a, b;
            clock_gettime(CLOCK_MONOTONIC, &a);
            plat_sleep_seconds(1);
            clock_gettime(CLOCK_MONOTONIC, &b);
            kill(sender, SIGKILL);
            waitpid(sender, nullptr, 0);
            // The nanosecond part may be negative and the sum is still right: from 5.9 s to 7.0 s
            // it is 2000 - 900 = 1100 ms.
            long ms = (b.tv_sec - a.tv_sec) * 1000L + (b.tv_nsec - a.tv_nsec) / 1000000L;
            con_printf("%d %d", ms >= 1000, breaks > 0);
        },
        nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "1 1");
}
