// kovpack: makes self-extractors (a stub, its CRC and a KOV archive) from files and
// directories, and moves the archive of an existing self-extractor behind another stub.
#include "common/format.h"
#include "pack/builtin_line.h"
#include "pack/inputs.h"
#include "pack/make.h"
#include "pack/output_file.h"
#include "pack/stubs.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kovpack;

static const char *const kovpack_version = "kovpack " KOV_VERSION;

// These values are promised in the last lines of the help text; scripts may rely on them.
enum { EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Caps both the value of --jobs and the default taken from the processor count.
static const int max_jobs = 256;

// The text repeats limits that are enforced elsewhere, such as methods 0 to 3, 80 characters for
// --command and 76 for --sign, and the defaults. A change to an option in main has to be made here
// as well.
static void print_help(FILE *to)
{
    fprintf(to,
            "Usage: kovpack [OPTIONS] OUTPUT INPUT...\n"
            "       kovpack --restub NEW_STUB [--sign TEXT] IN OUT\n"
            "\n"
            "Makes the self-extractor OUTPUT from the files and directories INPUT. Directories\n"
            "are taken recursively in sorted order, each with an entry of its own; names are\n"
            "stored relative to the input's parent (the input \"tree\" gives \"tree\\a.txt\"),\n"
            "an input of \".\" stores its contents without a directory.\n"
            "Symbolic links are followed: the file or directory they point to is stored.\n"
            "FIFOs, sockets and devices are left out, each with a warning.\n"
            "\n"
            "Options:\n"
            "  -m, --method N         0 stored, 1 best compression (default), 2, 3 fastest;\n"
            "                         an entry that saves less than 1/128 is stored\n"
            "      --text PATTERN     store matching files as text entries (repeatable)\n"
            "      --auto-text        store files that look like text as text entries\n"
            "  -g, --password TEXT    garble the entries with a password (visible to other\n"
            "                         users and kept in the shell history: prefer the next two)\n"
            "      --password-file FILE  read the password from the first line of FILE\n"
            "      --password-prompt  ask for the password on the terminal, without echo\n"
            "  -c, --comment TEXT     the archive comment, shown when the file is run (a line\n"
            "                         end is added when TEXT has none)\n"
            "      --comment-file FILE  the archive comment from a file\n"
            "      --command LINE     built-in command line (switches and arguments, at most\n"
            "                         80 characters) used when the file is run without any;\n"
            "                         refused when the stub would refuse it\n"
            "  -s, --sign TEXT        add a security envelope with this signature text (at\n"
            "                         most 76 characters); it proves that no byte in front of\n"
            "                         it changed, not who made it\n"
            "      --host-os N        the host OS number stored in the headers (default 2,\n"
            "                         UNIX, with the permission bits, behind a native stub;\n"
            "                         0, MS-DOS, with DOS attributes, behind an MZ stub)\n"
            "      --dual-names       store an 8.3 alias as the name and the long name beside it\n"
            "      --exclude PATTERN  leave out files and directories whose name, path inside\n"
            "                         the input or stored path matches the shell glob PATTERN\n"
            "                         (repeatable)\n"
            "      --stub STUB        the stub to put in front: a file, or a name that kovpack\n"
            "                         knows (native, aarch64, dos, win64: see --list-stubs); an\n"
            "                         ELF stub gives a native self-extractor, a PE stub a\n"
            "                         Windows one, another MZ stub a DOS-format one (default:\n"
            "                         native)\n"
            "      --restub NEW_STUB  move the archive of IN behind NEW_STUB (a file or a known\n"
            "                         name) and write OUT; a signed archive must be signed\n"
            "                         again with --sign\n"
            "      --list-stubs       list the stubs known by name: size, kind and file, found\n"
            "                         beside kovpack or in the build directory that made it\n"
            "  -j, --jobs N           compress with N threads (default: one per processor);\n"
            "                         the output is the same for every N\n"
            "  -q, --quiet            print nothing but errors\n"
            "  -v, --verbose          list every entry as it is stored\n"
            "  -h, --help             show this help and exit\n"
            "      --version          show the version and exit\n"
            "\n"
            "Entries keep their modification times, and behind a native stub their\n"
            "permission bits. SOURCE_DATE_EPOCH, when set, gives the archive date and the\n"
            "latest entry time, so equal inputs give equal files.\n"
            "Garbling scrambles the data; it is no strong encryption.\n"
            "Large inputs show a progress bar when standard error is a terminal.\n"
            "Exit status: 0 when the file was written, 1 on an error (nothing is written),\n"
            "2 on a usage error.\n");
}

// Prints and returns the status without ending the process, so callers must return its result from
// main.
static int error_exit(const std::string &message)
{
    fprintf(stderr, "kovpack: %s\n", message.c_str());
    return EXIT_FAILED;
}

// For command lines that make no sense as given; a well-formed request that cannot be carried out
// goes through error_exit and status 1 instead.
static int usage_error(const std::string &message)
{
    fprintf(stderr, "kovpack: %s\nTry 'kovpack --help' for more information.\n", message.c_str());
    return EXIT_USAGE;
}

// Takes the text up to the first newline, or all of it when there is none, and drops one '\r' so
// that files with DOS line ends work: "secret\r\nmore" gives "secret". Spaces are kept. An empty
// first line still returns 0; main refuses the empty password afterwards.
static int read_password_line(const std::string &path, std::string &password, std::string &error)
{
    std::string text;
    if (read_whole_file(path, text, error) != 0)
        return -1;
    size_t end = text.find('\n');
    password = text.substr(0, end);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return 0;
}

// Reads a byte at a time so that nothing after the newline is taken from the terminal. End of
// input before a newline counts as failure even when some characters have arrived, so a half-typed
// password is not accepted.
static int prompt_line(int tty, const char *prompt, std::string &line)
{
    if (write(tty, prompt, strlen(prompt)) < 0)
        return -1;
    line.clear();
    char c;
    while (true) {
        ssize_t n = read(tty, &c, 1);
        // A signal handler that returns can interrupt the read; that is no reason to give up the
        // line.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // With echo off the user's Enter does not show, so the line end is written here to keep the
    // next output off the prompt line.
    return write(tty, "\n", 1) < 0 ? -1 : 0;
}

// Asks twice and compares, since a typing mistake cannot be seen without echo. `password` is
// filled by the first prompt even when the function then fails, so callers must look at the
// result.
static int prompt_password(std::string &password, std::string &error)
{
    // Opening the terminal itself keeps the prompt working when standard input or output is
    // redirected.
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        error = "--password-prompt needs a terminal";
        return -1;
    }
    struct termios old_mode, quiet_mode;
    bool have_mode = tcgetattr(tty, &old_mode) == 0;
    if (have_mode) {
        quiet_mode = old_mode;
        // Only the echo is turned off; line editing stays with the terminal, so backspace works as
        // usual.
        quiet_mode.c_lflag &= ~(tcflag_t)ECHO;
        // TCSAFLUSH also throws away keys typed before the prompt, which would otherwise become
        // part of the password.
        tcsetattr(tty, TCSAFLUSH, &quiet_mode);
    }
    std::string again;
    int r = prompt_line(tty, "Password: ", password);
    if (r == 0)
        r = prompt_line(tty, "Repeat password: ", again);
    // Restored before either result is examined, so that a failed read does not leave the user's
    // shell without echo.
    if (have_mode)
        tcsetattr(tty, TCSAFLUSH, &old_mode);
    close(tty);
    if (r != 0) {
        error = "no password read from the terminal";
        return -1;
    }
    if (password != again) {
        error = "the two passwords differ";
        return -1;
    }
    return 0;
}

// Accepts a decimal number within low to high, both included, and leaves `value` untouched on
// failure.
static int parse_number(const char *text, long low, long high, long &value)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    // Each test catches a different case: errno a number too large for long, end == text an
    // argument without digits, *end trailing characters as in "3x".
    if (errno || end == text || *end || v < low || v > high)
        return -1;
    value = v;
    return 0;
}

// Codes for options without a short letter. Starting at 1000 keeps them clear of every character
// code that getopt_long returns for the short options.
enum {
    OPT_TEXT = 1000,
    OPT_AUTO_TEXT,
    OPT_PASSWORD_FILE,
    OPT_PASSWORD_PROMPT,
    OPT_COMMENT_FILE,
    OPT_COMMAND,
    OPT_HOST_OS,
    OPT_DUAL_NAMES,
    OPT_EXCLUDE,
    OPT_STUB,
    OPT_RESTUB,
    OPT_LIST_STUBS,
    OPT_VERSION,
};

// Works in stages: the option loop only fills `set` and checks single values, then come the checks
// that need more than one option, then the password is fetched, and last either restub or
// make_self_extractor does the work. Because rules across options wait until the loop is over, the
// order of options does not matter to them. For a single-valued option given twice, the last value
// counts.
int main(int argc, char **argv)
{
    // An option with a short form uses that letter as its code, so one case below serves both
    // spellings. The all-zero row marks the end of the table for getopt_long and has to stay last.
    static const struct option long_options[] = {
        {"method", required_argument, nullptr, 'm'},
        {"text", required_argument, nullptr, OPT_TEXT},
        {"auto-text", no_argument, nullptr, OPT_AUTO_TEXT},
        {"password", required_argument, nullptr, 'g'},
        {"password-file", required_argument, nullptr, OPT_PASSWORD_FILE},
        {"password-prompt", no_argument, nullptr, OPT_PASSWORD_PROMPT},
        {"comment", required_argument, nullptr, 'c'},
        {"comment-file", required_argument, nullptr, OPT_COMMENT_FILE},
        {"command", required_argument, nullptr, OPT_COMMAND},
        {"sign", required_argument, nullptr, 's'},
        {"host-os", required_argument, nullptr, OPT_HOST_OS},
        {"dual-names", no_argument, nullptr, OPT_DUAL_NAMES},
        {"exclude", required_argument, nullptr, OPT_EXCLUDE},
        {"stub", required_argument, nullptr, OPT_STUB},
        {"restub", required_argument, nullptr, OPT_RESTUB},
        {"list-stubs", no_argument, nullptr, OPT_LIST_STUBS},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    // Piece buffers of a few MiB come and go on every thread; given back to the system when
    // freed, they do not pile up in the allocator's per-thread pools.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    Settings set;
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown, which becomes one thread; 512 processors become
    // 256.
    set.jobs = processors < 1 ? 1 : processors > max_jobs ? max_jobs : (int)processors;
    // Silences getopt's own messages, so that errors come out once and in the style of
    // usage_error.
    opterr = 0;
    int c;
    long number;
    // The leading ':' makes a missing value return ':' rather than '?', so it can be told from an
    // unknown option.
    while ((c = getopt_long(argc, argv, ":m:g:c:s:j:qvh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'm':
            if (parse_number(optarg, 0, 3, number) != 0)
                return usage_error(std::string("method must be 0, 1, 2 or 3, not '") + optarg +
                                   "'");
            set.method = (int)number;
            break;
        case OPT_TEXT:
            set.text_patterns.push_back(optarg);
            break;
        case OPT_AUTO_TEXT:
            set.auto_text = true;
            break;
        case 'g':
            // The copy has to be taken before the memset, because optarg points into argv itself
            // and its text is overwritten in place.
            set.password = optarg;
            set.have_password = true;
            memset(optarg, 'x', strlen(optarg)); // keep it out of the process list
            break;
        case OPT_PASSWORD_FILE:
            set.password_file = optarg;
            break;
        case OPT_PASSWORD_PROMPT:
            set.password_prompt = true;
            break;
        case 'c':
            set.comment = optarg;
            set.have_comment = true;
            break;
        case OPT_COMMENT_FILE:
            set.comment_file = optarg;
            break;
        case OPT_COMMAND:
            set.command = optarg;
            set.have_command = true;
            break;
        case 's':
            set.signature = optarg;
            set.have_signature = true;
            break;
        case OPT_HOST_OS:
            if (parse_number(optarg, 0, 255, number) != 0)
                return usage_error(std::string("host OS must be a number from 0 to 255, not '") +
                                   optarg + "'");
            set.host_os = (int)number;
            break;
        case OPT_DUAL_NAMES:
            set.dual_names = true;
            break;
        case OPT_EXCLUDE:
            set.excludes.push_back(optarg);
            break;
        case OPT_STUB:
            set.stub = optarg;
            break;
        case OPT_RESTUB:
            set.restub = optarg;
            break;
        case 'j':
            if (parse_number(optarg, 1, max_jobs, number) != 0)
                return usage_error(std::string("jobs must be a number from 1 to ") +
                                   std::to_string(max_jobs) + ", not '" + optarg + "'");
            set.jobs = (int)number;
            break;
        case 'q':
            set.quiet = true;
            break;
        case 'v':
            set.verbose = true;
            break;
        // Help, the stub list and the version end the program as soon as they are met: options
        // after them are not looked at, while a bad option before them is still reported.
        case 'h':
            print_help(stdout);
            return 0;
        case OPT_LIST_STUBS:
            list_stubs(stdout);
            return 0;
        case OPT_VERSION:
            printf("%s\n", kovpack_version);
            return 0;
        case ':':
            return usage_error(optopt
                                   ? std::string("option -") + (char)optopt + " needs a value"
                                   : std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            return usage_error(optopt ? std::string("unknown option -") + (char)optopt
                                      : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // getopt_long has moved the operands behind the options by now, so options may also follow
    // OUTPUT or INPUT on the command line.
    std::vector<std::string> operands(argv + optind, argv + argc);

    // The have_ flag is what separates --sign with an empty text from no --sign at all. The
    // signature and command checks stand ahead of the --restub branch and so apply to both modes.
    if (set.have_signature && set.signature.empty())
        return usage_error("the signature text is empty");
    if (set.signature.size() > KOV_SIGNATURE_SIZE)
        return error_exit("the signature text is " + std::to_string(set.signature.size()) +
                          " characters long; at most 76 fit in the envelope");
    // The simple tests come first, so builtin_line_problem sees just a single non-empty line of at
    // most 80 characters.
    if (set.have_command) {
        if (set.command.empty() || set.command.find('\n') != std::string::npos)
            return usage_error("the built-in command line must be one line of text");
        if (set.command.size() > 80)
            return error_exit("the built-in command line is " + std::to_string(set.command.size()) +
                              " characters long; the self-extractor reads at most 80");
        std::string problem = kovpack::builtin_line_problem(set.command);
        if (!problem.empty())
            return error_exit(problem);
    }

    // Set up ahead of both calls that are given an output path, restub and make_self_extractor.
    remove_output_on_signals();

    // This mode returns from here, so none of the checks on inputs, comment and password further
    // down apply to it.
    if (!set.restub.empty()) {
        if (operands.size() != 2)
            return usage_error("--restub takes IN and OUT");
        std::string error;
        // The field serves as both the name to look up and the place for the result, so after this
        // call it may no longer hold what the user typed.
        if (resolve_stub(set.restub, set.restub, error) != 0)
            return error_exit(error);
        return restub(set, operands[0], operands[1], error) == 0 ? 0 : error_exit(error);
    }
    if (operands.size() < 2)
        return usage_error(operands.empty() ? "no OUTPUT and no INPUT given" : "no INPUT given");
    if (set.have_comment && !set.comment_file.empty())
        return usage_error("give --comment or --comment-file, not both");
    // Adds three truth values, so it counts kinds of password source: --password with
    // --password-prompt gives 2 and is refused, while --password given twice still counts as 1.
    int sources = set.have_password + !set.password_file.empty() + set.password_prompt;
    if (sources > 1)
        return usage_error("give only one of --password, --password-file, --password-prompt");

    std::string error;
    // The usage checks are finished before a file is read or the terminal is used, so nobody types
    // a password for a command line that is then refused for its form.
    if (!set.password_file.empty() &&
        read_password_line(set.password_file, set.password, error) != 0)
        return error_exit("password: " + error);
    if (set.password_prompt && prompt_password(set.password, error) != 0)
        return error_exit(error);
    // File and prompt put their result in the same field as --password, so this one test covers
    // all three sources. It is needed because neither helper treats an empty line as an error.
    if (sources && set.password.empty())
        return error_exit("the password is empty");

    // The first operand is OUTPUT; the inputs start at the second, and the count check above makes
    // sure there is at least one.
    std::vector<std::string> inputs(operands.begin() + 1, operands.end());
    // An empty field means --stub was not given, and the name "native" takes its place.
    if (resolve_stub(set.stub.empty() ? "native" : set.stub, set.stub, error) != 0)
        return error_exit(error);
    return make_self_extractor(set, operands[0], inputs, error) == 0 ? 0 : error_exit(error);
}
