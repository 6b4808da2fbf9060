// Runs one command and reports its wall time and peak resident set on descriptor 3:
// "SECONDS KIB EXIT". The child is started with vfork, so its peak includes this program's
// own small footprint (linked statically) rather than that of the benchmark's interpreter.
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
    fprintf(result, "%.9f %ld %d\n", elapsed, usage.ru_maxrss, code);
    return fclose(result) == 0 ? 0 : 2;
}
