/*
 * Starts a program in a forked child with pipes on its standard streams, feeds its input and
 * gathers its output in one poll loop, and turns the wait status into one exit number. The same
 * loop ends a hung run, sends a signal at a chosen moment and can stop reading early. A second
 * path does the capture for a function instead of a program. Around these stand helpers for
 * temporary directories, a file size limit and small files. Set-up steps that fail in the child
 * before the program starts come back as exit codes 124 to 127.
 */
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

extern char **environ;

// The monotonic clock keeps timeouts right when the system time is changed during a run.
static long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Empty until the first run as nobody; later runs in this process share the directory, which is
// removed at exit.
static std::string nobody_bin_dir;

static void remove_nobody_bin_dir()
{
    std::string cmd = "rm -rf '" + nobody_bin_dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

// User nobody may not reach the build directory (a checkout under a 0700 home), so a run as
// nobody starts a copy of the program from a directory everyone can enter. The stub goes
// beside it, where kovpack looks for its default one.
static std::string reachable_by_nobody(const std::string &program)
{
    if (nobody_bin_dir.empty()) {
        char tmpl[] = "/tmp/kovtest-bin.XXXXXX";
        // mkdtemp creates the directory with mode 0700, which would keep nobody out.
        if (!mkdtemp(tmpl) || chmod(tmpl, 0755) != 0)
            abort();
        nobody_bin_dir = tmpl;
        atexit(remove_nobody_bin_dir);
    }
    // kovpack looks for its default stub under the name kovsfx, whichever stub runs the tests.
    const std::string stub = nobody_bin_dir + "/kovsfx";
    // The substring keeps its slash: "/build/kovpack" becomes nobody_bin_dir + "/kovpack". The
    // program path must therefore contain a slash.
    const std::string copy = nobody_bin_dir + program.substr(program.rfind('/'));
    // Copies that already exist are reused, so when the program is itself named kovsfx the second
    // pair finds its target in place.
    for (const auto &c : {std::make_pair(kovsfx_path(), stub), std::make_pair(program, copy)}) {
        if (!file_exists_on_disk(c.second)) {
            std::string cmd =
                "cp '" + c.first + "' '" + c.second + "' && chmod 0755 '" + c.second + "'";
            if (system(cmd.c_str()) != 0)
                abort();
        }
    }
    return copy;
}

// Whether a name in the directory of `prefix` begins with its last component.
static bool file_begun(const std::string &prefix)
{
    // "DIR/.kovpack-" splits into "DIR" and ".kovpack-", which ".kovpack-x1" matches. A directory
    // that cannot be opened counts as holding no match, and the caller's loop asks again.
    size_t slash = prefix.rfind('/');
    std::string dir = prefix.substr(0, slash), start = prefix.substr(slash + 1);
    bool found = false;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).compare(0, start.size(), start) == 0)
                found = true;
        closedir(d);
    }
    return found;
}

RunResult run_program(const std::string &given_program, const std::vector<std::string> &args,
                      const RunOptions &opts)
{
    // Changing user needs root, so without it the run keeps the current user and the original
    // program path.
    const bool drop = opts.as_nobody && geteuid() == 0;
    const std::string program = drop ? reachable_by_nobody(given_program) : given_program;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        abort();
    int pty_master = -1, pty_slave = -1;
    if (opts.raw_terminal) {
        if (openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0)
            abort();
        termios t;
        tcgetattr(pty_slave, &t);
        cfmakeraw(&t);
        tcsetattr(pty_slave, TCSANOW, &t);
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the timeout kill whatever the program has started as
        // well.
        setpgid(0, 0);
        // This comes before the change of user because chroot needs root; chdir moves the working
        // directory inside the new root.
        if (!opts.root.empty() && (chroot(opts.root.c_str()) != 0 || chdir("/") != 0))
            _exit(124);
        // Groups go first and the user last: after setuid the process no longer has the right to
        // change its groups.
        if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        if (opts.raw_terminal) {
            dup2(pty_slave, 0);
            close(pty_slave);
            close(pty_master);
        } else if (opts.no_stdin) {
            // The dup2 calls below name their targets, so descriptor 0 stays free when the program
            // starts.
            close(0);
        } else {
            dup2(in_pipe[0], 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of the input pipe's writing end, or its standard input
        // would never reach end of file.
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer it is given, hence the copy.
        for (const std::string &e : opts.env)
            putenv(strdup(e.c_str()));
        std::vector<char *> argv;
        argv.push_back(strdup(opts.argv0.empty() ? program.c_str() : opts.argv0.c_str()));
        for (const std::string &a : args)
            argv.push_back(strdup(a.c_str()));
        argv.push_back(nullptr);
        // execve comes back only on failure; 127 is also what shells report for a command not
        // found.
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    // While the parent held these writing ends, output would never reach end of file and each run
    // would last until the timeout.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pty_slave >= 0)
        close(pty_slave);
    // Writing to a child that has gone then returns an error instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);

    RunResult r;
    size_t written = 0;
    int in_fd = in_pipe[1];
    int held_fd = -1;
    if (opts.no_stdin || (opts.input.empty() && !opts.hold_stdin)) {
        close(in_fd);
        in_fd = -1;
    } else if (opts.input.empty()) {
        // A held descriptor stays out of the poll set but open, so the child sees neither data nor
        // end of file.
        held_fd = in_fd;
        in_fd = -1;
    }
    long start = now_ms();
    bool interrupted = false;
    // With no sign to wait for, the interrupt delay counts from the launch.
    bool started = opts.interrupt_after_output.empty() && opts.interrupt_after_file.empty();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        // The limit of 20 ms keeps the checks below running while the child is silent.
        poll(fds, n, 20);
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, opts.input.data() + written, opts.input.size() - written);
                if (w > 0)
                    written += w;
                // A failed write, as when the child closed its input, ends the feeding just as a
                // complete one does.
                if (w < 0 || written == opts.input.size()) {
                    if (opts.hold_stdin)
                        held_fd = in_fd;
                    else
                        close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                if (fds[i].fd == out_pipe[0])
                    out_open = false;
                else
                    err_open = false;
                continue;
            }
            (fds[i].fd == out_pipe[0] ? r.out : r.err).append(buf, got);
            // Whole chunks are kept, so r.out may exceed the limit: with 10 set and a first read
            // of 4096 bytes, it holds 4096.
            if (fds[i].fd == out_pipe[0] && opts.close_output_after >= 0 &&
                (long)r.out.size() >= opts.close_output_after) {
                // The reader goes away, as `| head -c N` does.
                close(out_pipe[0]);
                out_pipe[0] = -1;
                out_open = false;
            }
        }
        long elapsed = now_ms() - start;
        // The text sign wins when both signs are set. Searching the whole output finds a text
        // split over two reads.
        bool sign =
            !opts.interrupt_after_output.empty()
                ? r.out.find(opts.interrupt_after_output) != std::string::npos
                : !opts.interrupt_after_file.empty() && file_begun(opts.interrupt_after_file);
        if (!started && sign) {
            started = true;
            // The clock restarts at the sign, for the timeout too. A sign at 1500 ms with a delay
            // of 100 puts the signal at about 1600 ms.
            start = now_ms();
            elapsed = 0;
        }
        if (!interrupted && started && opts.interrupt_after_ms >= 0 &&
            elapsed >= opts.interrupt_after_ms) {
            // Goes to the program alone and once; reading goes on so that its reaction is
            // captured.
            kill(pid, opts.interrupt_signal);
            interrupted = true;
        }
        if (elapsed > opts.timeout_seconds * 1000L) {
            // The minus sign addresses the whole group. The child is still reaped below, which
            // gives code 137 (128 + 9) if the kill ended it.
            kill(-pid, SIGKILL);
            ADD_FAILURE() << program << " timed out";
            break;
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    if (held_fd >= 0)
        close(held_fd);
    if (pty_master >= 0)
        close(pty_master);
    if (out_pipe[0] >= 0)
        close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/kovtest.XXXXXX";
    char *p = mkdtemp(tmpl);
    if (!p)
        abort();
    path = p;
}

TempDir::~TempDir()
{
    // Write permission comes back first, since rm cannot empty a read-only directory as an
    // ordinary user.
    std::string cmd = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

FileSizeLimit::FileSizeLimit(long bytes)
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    saved_soft = (long)limit.rlim_cur;
    saved_hard = (long)limit.rlim_max;
    // A write past the limit then fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // privileges.
    limit.rlim_cur = (rlim_t)bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit;
    limit.rlim_cur = (rlim_t)saved_soft;
    limit.rlim_max = (rlim_t)saved_hard;
    setrlimit(RLIMIT_FSIZE, &limit);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), data.size());
}

bool file_exists_on_disk(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string kovsfx_path()
{
    // The same end-to-end tests run on the sanitizer build's stub and on the static one.
    const char *chosen = getenv("KOV_TEST_STUB");
    return chosen && *chosen ? chosen : KOVSFX_PATH;
}
std::string kovpack_path()
{
    return KOVPACK_PATH;
}

RunResult run_kovpack(const std::vector<std::string> &args)
{
    RunResult r = run_program(kovpack_path(), args);
    // EXPECT lets the function go on and return the result even after a failure.
    EXPECT_EQ(r.code, 0) << "kovpack failed: " << r.err << r.out;
    return r;
}

RunResult run_in_child(void (*fn)(void *), void *arg, const std::string &input)
{
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) || pipe(in_pipe))
        abort();
    // Text still buffered would otherwise be copied into the child and turn up in the captured
    // output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(in_pipe[0], 0);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(in_pipe[0]);
        close(in_pipe[1]);
        fn(arg);
        // _exit flushes no stdio buffers, hence this call. It also skips the inherited atexit
        // handlers, one of which could delete the parent's nobody_bin_dir.
        fflush(nullptr);
        _exit(0);
    }
    close(out_pipe[1]);
    close(in_pipe[0]);
    signal(SIGPIPE, SIG_IGN);
    // The input is written before any output is read, so this is meant for short texts.
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
    }
    close(in_pipe[1]);
    RunResult r;
    char buf[65536];
    ssize_t got;
    while ((got = read(out_pipe[0], buf, sizeof buf)) > 0)
        r.out.append(buf, got);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
