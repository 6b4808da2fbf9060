// Runs the real binaries for end-to-end tests and gives back their whole output.
#ifndef KOV_TESTS_SUPPORT_RUN_H
#define KOV_TESTS_SUPPORT_RUN_H

#include <string>
#include <vector>

struct RunResult {
    std::string out; // standard output
    std::string err; // standard error
    int code = -1;   // exit code, or 128 + signal number
};

struct RunOptions {
    std::string input;            // fed to standard input (closed after it)
    bool no_stdin = false;        // standard input closed from the start
    bool hold_stdin = false;      // keep standard input open (after the input) until exit
    std::string cwd;              // working directory, empty for the current one
    std::vector<std::string> env; // extra NAME=VALUE entries
    std::string argv0;            // argument word 0, empty for the program path
    int timeout_seconds = 60;
    int interrupt_after_ms = -1; // sends interrupt_signal after this many milliseconds
    int interrupt_signal = 2;    // SIGINT
    // When set, the milliseconds count from the moment standard output first holds this
    // text (a sign that the run has got that far), not from the start.
    std::string interrupt_after_output;
    // The same for a file: once a name that begins with this path's last component stands in
    // its directory (such as "DIR/.kovpack-").
    std::string interrupt_after_file;
    // Closes the reading end of standard output once this many bytes arrived (-1: never).
    long close_output_after = -1;
    bool raw_terminal = false; // standard input is a terminal in raw mode
    bool as_nobody = false;    // run as user nobody when the tests run as root
    std::string root; // when set, runs chrooted there (needs root); the program path and cwd
                      // are then inside it
};

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &opts = RunOptions());

// Runs fn in a forked child (for code that prints on the console or ends the run through
// plat_exit); gives back the child's standard output and exit code (0 when fn returns).
RunResult run_in_child(void (*fn)(void *), void *arg, const std::string &input = "");

// A fresh temporary directory, removed with its contents by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// A full disk without a device: files this process (and its children) write cannot grow
// beyond `bytes` (a write past it fails); the destructor lifts the limit again.
struct FileSizeLimit {
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    long saved_soft;
    long saved_hard;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool file_exists_on_disk(const std::string &path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &path);

// Paths of the binaries under test.
std::string kovsfx_path();
std::string kovpack_path();

// Runs kovpack with the arguments; fails the current test when it does not exit 0.
RunResult run_kovpack(const std::vector<std::string> &args);

#endif
