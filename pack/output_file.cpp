// kovpack's output file under a temporary name; the name is kept where a signal handler can
// reach it.
#include "pack/output_file.h"

#include "pack/archive_writer.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovpack
{

// The temporary output, removed when the run is interrupted.
static char temp_path[PATH_MAX + 32];

static void remove_temp_and_exit(int signal_number)
{
    if (temp_path[0])
        unlink(temp_path);
    _exit(128 + signal_number);
}

// Every signal that ends the run and can be caught: an interrupt, a kill, a closed terminal,
// a quit key, and a reader of the output that went away.
void remove_output_on_signals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temp_and_exit;
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

int begin_output(const std::string &path, int &fd, std::string &error)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a directory";
        return -1;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temp = dir + (slash == std::string::npos ? "/" : "") + ".kovpack-XXXXXX";
    if (temp.size() >= sizeof temp_path) {
        error = "cannot write " + path + ": path too long";
        return -1;
    }
    strcpy(temp_path, temp.c_str());
    fd = mkstemp(temp_path);
    if (fd < 0) {
        temp_path[0] = '\0';
        error = "cannot write " + path + ": " + strerror(errno);
        return -1;
    }
    return 0;
}

void discard_output(int fd)
{
    close(fd);
    unlink(temp_path);
    temp_path[0] = '\0';
}

int finish_output(int fd, const std::string &path, bool executable, std::string &error)
{
    mode_t mask = umask(0);
    umask(mask);
    int err = 0;
    if (fchmod(fd, (executable ? 0777 : 0666) & ~mask) != 0)
        err = errno;
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(temp_path, path.c_str()) != 0)
        err = errno;
    if (err) {
        unlink(temp_path);
        temp_path[0] = '\0';
        error = "cannot write " + path + ": " + strerror(err);
        return -1;
    }
    temp_path[0] = '\0';
    return 0;
}

int write_output(const std::string &path, const std::string &bytes, bool executable,
                 std::string &error)
{
    int fd;
    if (begin_output(path, fd, error) != 0)
        return -1;
    FileSink sink(fd, path);
    if (sink.append(bytes.data(), bytes.size(), error) != 0) {
        discard_output(fd);
        return -1;
    }
    return finish_output(fd, path, executable, error);
}

} // namespace kovpack
