// Runs one command and reports its wall time, peak resident set and CPU time (user and system
// together, what a task-clock counter adds up) on descriptor 3: "SECONDS KIB EXIT CPU_SECONDS".
// The child is started with vfork, so its peak includes this program's own small footprint
// (linked statically) rather than that of the benchmark's interpreter; the kernel adds the
// exact run time of the reaped child, so a run of a millisecond is measured to the microsecond.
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
        fprintf(stderr, "usage: spawn PROGRAM [ARGS...] (the result goes to descriptor 3)\n");
        return 2;
    }
    FILE *result = fdopen(3, "w");
    if (!result)
        return 2;
    double start = now_seconds();
    pid_t pid = vfork();
    if (pid == 0) {
        close(3);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0)
        return 2;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0)
        return 2;
    double elapsed = now_seconds() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    fprintf(result, "%.9f %ld %d %.6f\n", elapsed, usage.ru_maxrss, code, cpu);
    return fclose(result) == 0 ? 0 : 2;
}
