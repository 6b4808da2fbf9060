// The console on the host: standard input read byte by byte; standard output written at
// once to a terminal. Output to a file or a pipe is held in a buffer while nothing waits on
// it (a system call per line costs as much as a small file's data): it goes out when the
// buffer fills, when a write finds it older than a tenth of a second, when a large output
// file is being written, before input is read, a pause, another program or a redirection,
// and at every end of the run (fatal errors and breaks included).
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int saved_stdout = -1;

enum { HELD_SIZE = 4096, HELD_NANOSECONDS = 100 * 1000 * 1000 };

static char held[HELD_SIZE];
static size_t held_length;
static long long held_since;
static int hold_output; // set at the start of a run whose standard output is no terminal

void posix_flush_console(void)
{
    // Emptied first: a break handler that cuts in here writes only its own text after it.
    size_t n = held_length;
    held_length = 0;
    if (n)
        posix_write_all(1, held, n);
}

void con_write_bytes(const char *text, size_t n)
{
    if (hold_output) {
        long long now = posix_now_nanoseconds(1); // a tenth of a second needs no finer clock
        if (held_length + n > sizeof held || (held_length && now - held_since > HELD_NANOSECONDS))
            posix_flush_console();
        if (n <= sizeof held) {
            if (!held_length)
                held_since = now;
            memcpy(held + held_length, text, n);
            held_length += n;
            return;
        }
    }
    posix_write_all(1, text, n);
}

void con_write(const char *text)
{
    if (text)
        con_write_bytes(text, strlen(text));
}

int con_getchar(void)
{
    posix_flush_console();
    unsigned char c;
    // No retry after EINTR: a break during the wait ends the input.
    ssize_t got = read(0, &c, 1);
    return got == 1 ? c : -1;
}

// Set when standard input was closed at start-up: it cannot be queried, so it counts as raw.
static int stdin_was_closed;
// Whether standard input is a terminal: asked once per run (the keyboard poll comes before
// every entry), -1 until then.
static int stdin_is_terminal = -1;

void plat_startup(void)
{
    stdin_is_terminal = -1;
    posix_known_missing("", 0);
    posix_forget_made_directories();
    posix_flush_console();
    hold_output = !isatty(1);
    // A reader that goes away (`| head`) must not end the run: console write errors are
    // ignored, so the extraction finishes.
    signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        if (fd == 0)
            stdin_was_closed = 1;
    }
}

int con_stdin_is_raw(void)
{
    struct stat st;
    if (stdin_was_closed || fstat(0, &st) != 0)
        return 1;
    if (!S_ISCHR(st.st_mode))
        return 0;
    struct termios t;
    if (tcgetattr(0, &t) != 0)
        return errno == ENOTTY ? 0 : 1; // a character device that is no terminal is cooked
    return (t.c_lflag & ICANON) ? 0 : 1;
}

int con_key_waiting(void)
{
    if (stdin_is_terminal < 0)
        stdin_is_terminal = isatty(0);
    if (!stdin_is_terminal)
        return 0;
    struct pollfd p;
    p.fd = 0;
    p.events = POLLIN;
    p.revents = 0;
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int con_redirect_to_null(void)
{
    posix_flush_console();
    if (saved_stdout < 0) {
        saved_stdout = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (saved_stdout < 0)
            return -1;
    }
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return -1;
    int rc = dup2(null_fd, 1) < 0 ? -1 : 0;
    close(null_fd);
    return rc;
}

void con_restore(void)
{
    // dup2 and close only: this runs in the exit clean-up, also after a break.
    if (saved_stdout < 0)
        return;
    posix_flush_console(); // what was held went to the null device
    dup2(saved_stdout, 1);
    close(saved_stdout);
    saved_stdout = -1;
}
