// Runs one command (standard input and output on the null device) and prints the CPU time it
// took, user and system together, which is what a task-clock counter adds up, beside its wall
// time: "CPU_SECONDS WALL_SECONDS EXIT". The kernel adds the exact run time of the reaped
// child, so a run of a millisecond is measured to the microsecond.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double seconds(const timeval &t)
{
    return (double)t.tv_sec + (double)t.tv_usec * 1e-6;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: task_clock PROGRAM [ARGS...]\n");
        return 2;
    }
    double start = now_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0)
            _exit(126);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0)
        return 2;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0)
        return 2;
    double wall = now_seconds() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.6f %.6f %d\n", seconds(usage.ru_utime) + seconds(usage.ru_stime), wall, code);
    return 0;
}
