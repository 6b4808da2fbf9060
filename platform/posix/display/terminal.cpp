// The display program on POSIX: reports on standard output, or on /dev/tty while the
// self-extractor's output is the null device.
#include "display/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Measures and writes through one shared descriptor, standard output until report_open switches it
// to the terminal, so report_open has to come before the other two calls.
static int report_fd = 1;

bool report_open()
{
    struct stat out, null_device;
    // Comparing device numbers recognises the null device whatever path it was opened by.
    if (fstat(1, &out) == 0 && stat("/dev/null", &null_device) == 0 && S_ISCHR(out.st_mode) &&
        out.st_rdev == null_device.st_rdev) {
        int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
        if (tty >= 0)
            report_fd = tty;
    }
    return isatty(report_fd);
}

int report_columns()
{
    struct winsize ws;
    // A terminal that does not know its size can report 0 columns, which also falls back to 80.
    if (ioctl(report_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

void report_write(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(report_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Any other error drops the rest of the text, and the caller is not told.
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}

int main(int argc, char **argv)
{
    return display_main(argc, argv);
}
