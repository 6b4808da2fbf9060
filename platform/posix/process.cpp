// Exit, break signal, pauses and child programs on the host.
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

void (*plat_exit_hook)(int code) = nullptr;

static void (*exit_function)(void) = nullptr;
static volatile sig_atomic_t ending = 0;

void plat_at_exit(void (*fn)(void))
{
    exit_function = fn;
}

void plat_exit(int code)
{
    ending = 1;
    void (*fn)(void) = exit_function;
    exit_function = nullptr; // once, also when fn itself ends the run
    if (fn)
        fn();
    posix_remove_temporaries();
    posix_flush_console();
    if (plat_exit_hook) {
        ending = 0;
        plat_exit_hook(code);
    }
    exit(code);
}

void plat_exit_now(int code)
{
    ending = 1;
    posix_remove_temporaries();
    posix_flush_console();
    _exit(code);
}

// The signals that end a run the way Ctrl-Break does: an interrupt, a kill, a closed
// terminal, a quit key.
static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void plat_set_break_handler(void (*fn)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // While the handler runs, none of the others cuts into its clean-up.
    for (int sig : ending_signals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = 0; // no SA_RESTART: a break interrupts a console read
    sa.sa_handler = fn ? fn : SIG_IGN;
    for (int sig : ending_signals)
        sigaction(sig, &sa, nullptr);
}

void plat_sleep_seconds(unsigned seconds)
{
#ifdef KOV_FUZZ
    // Fuzzing meets the pauses of damaged archives at every turn; they prove nothing there.
    (void)seconds;
    return;
#endif
    posix_flush_console();
    struct timespec left;
    left.tv_sec = (time_t)seconds;
    left.tv_nsec = 0;
    while (nanosleep(&left, &left) != 0 && errno == EINTR && !ending) {
    }
}

// Waits for the child; its exit code, or -1 when it could not be started. The child
// reports a failed exec through the close-on-exec pipe.
static int wait_child(pid_t pid, int report_fd)
{
    int exec_errno = 0;
    ssize_t got;
    do {
        got = read(report_fd, &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(report_fd);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || got > 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

static int spawn(const char *path, char *const *argv)
{
    // The program's output comes after everything printed so far.
    posix_flush_console();
    posix_forget_made_directories();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        // The child starts with the default signal actions, not the stub's handler, and
        // with a broken pipe ending it as usual.
        for (int sig : ending_signals)
            signal(sig, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execv(path, argv);
        int e = errno;
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    return wait_child(pid, report[0]);
}

int plat_run_command(const char *command)
{
    if (!command)
        return -1;
    const char *shell = getenv("COMSPEC");
    if (!shell || !shell[0])
        shell = "/bin/sh";
    char *argv[4];
    argv[0] = (char *)shell;
    argv[1] = (char *)"-c";
    argv[2] = (char *)command;
    argv[3] = nullptr;
    return spawn(shell, argv);
}

static int is_executable_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Finds the program: a name with a directory part as it is; a bare name in the current
// directory first, then in each directory of PATH. 0, or -1 when there is none.
static int find_program(const char *name, char *out, size_t size)
{
    size_t name_len = strlen(name);
    if (strchr(name, '/')) {
        if (name_len >= size)
            return -1;
        memcpy(out, name, name_len + 1);
        return 0;
    }
    if (name_len + 3 > size)
        return -1;
    out[0] = '.';
    out[1] = '/';
    memcpy(out + 2, name, name_len + 1);
    if (is_executable_file(out))
        return 0;
    const char *search = getenv("PATH");
    if (!search)
        search = "/usr/local/bin:/usr/bin:/bin";
    for (const char *p = search;; p++) {
        const char *end = strchr(p, ':');
        size_t dir_len = end ? (size_t)(end - p) : strlen(p);
        if (dir_len == 0) {
            out[0] = '.';
            dir_len = 1;
        } else if (dir_len + 1 + name_len < size) {
            memcpy(out, p, dir_len);
        } else {
            dir_len = 0;
        }
        if (dir_len > 0) {
            out[dir_len] = '/';
            memcpy(out + dir_len + 1, name, name_len + 1);
            if (is_executable_file(out))
                return 0;
        }
        if (!end)
            return -1;
        p = end;
    }
}

int plat_run_program(const char *program, const char *const *args, int count)
{
    if (!program || count < 0 || (count > 0 && !args))
        return -1;
    char name[1024], path[4096];
    if (plat_host_path(program, name, (int)sizeof name) != 0 || !name[0])
        return -1;
    if (find_program(name, path, sizeof path) != 0)
        return -1;
    char **argv = (char **)malloc(sizeof(char *) * ((size_t)count + 2));
    if (!argv)
        return -1;
    argv[0] = name;
    for (int i = 0; i < count; i++)
        argv[i + 1] = (char *)args[i];
    argv[count + 1] = nullptr;
    int rc = spawn(path, argv);
    free(argv);
    return rc;
}
