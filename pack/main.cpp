// kovpack: makes self-extractors (a stub, its CRC and a KOV archive) from files and
// directories, and moves the archive of an existing self-extractor behind another stub.
#include "common/elf_image.h"
#include "common/format.h"
#include "pack/archive_scan.h"
#include "pack/archive_writer.h"
#include "pack/inputs.h"
#include "pack/sign.h"
#include "pack/stub_image.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kovpack;

#ifndef KOVSFX_DEFAULT_STUB
#define KOVSFX_DEFAULT_STUB ""
#endif

static const char *const kovpack_version = "kovpack 1.0 (KOV archives for KOVSFX 2.85)";

enum { EXIT_FAILED = 1, EXIT_USAGE = 2 };

static const int max_jobs = 256;

struct Settings {
    int method = 1;
    std::vector<std::string> text_patterns;
    bool auto_text = false;
    std::string password;
    bool have_password = false;
    std::string password_file;
    bool password_prompt = false;
    std::string comment;
    bool have_comment = false;
    std::string comment_file;
    std::string command;
    bool have_command = false;
    std::string signature;
    bool have_signature = false;
    int host_os = KOV_HOST_MSDOS;
    bool dual_names = false;
    std::vector<std::string> excludes;
    std::string stub;
    std::string restub;
    bool quiet = false;
    bool verbose = false;
    int jobs = 1;
};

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
            "\n"
            "Options:\n"
            "  -m, --method N         0 stored, 1 best compression (default), 2, 3 fastest;\n"
            "                         an entry that does not shrink is stored\n"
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
            "                         80 characters) used when the file is run without any\n"
            "  -s, --sign TEXT        add a security envelope with this signature text (at\n"
            "                         most 76 characters); it proves that no byte in front of\n"
            "                         it changed, not who made it\n"
            "      --host-os N        the host OS number stored in the headers (default 0,\n"
            "                         MS-DOS; other hosts get no attributes restored)\n"
            "      --dual-names       store an 8.3 alias as the name and the long name beside it\n"
            "      --exclude PATTERN  leave out files and directories whose name, path inside\n"
            "                         the input or stored path matches the shell glob PATTERN\n"
            "                         (repeatable)\n"
            "      --stub FILE        the stub to put in front: an ELF stub gives a native\n"
            "                         self-extractor, an MZ stub a DOS-format one (default: the\n"
            "                         kovsfx installed beside kovpack)\n"
            "      --restub NEW_STUB  move the archive of IN behind NEW_STUB and write OUT; a\n"
            "                         signed archive must be signed again with --sign\n"
            "  -j, --jobs N           compress with N threads (default: one per processor);\n"
            "                         the output is the same for every N\n"
            "  -q, --quiet            print nothing but errors\n"
            "  -v, --verbose          list every entry as it is stored\n"
            "  -h, --help             show this help and exit\n"
            "      --version          show the version and exit\n"
            "\n"
            "Entries keep their modification times; SOURCE_DATE_EPOCH, when set, gives the\n"
            "archive date and the latest entry time, so equal inputs give equal files.\n"
            "Garbling scrambles the data; it is no strong encryption.\n"
            "Large inputs show a progress bar when standard error is a terminal.\n"
            "Exit status: 0 when the file was written, 1 on an error (nothing is written),\n"
            "2 on a usage error.\n");
}

static int error_exit(const std::string &message)
{
    fprintf(stderr, "kovpack: %s\n", message.c_str());
    return EXIT_FAILED;
}

static int usage_error(const std::string &message)
{
    fprintf(stderr, "kovpack: %s\nTry 'kovpack --help' for more information.\n", message.c_str());
    return EXIT_USAGE;
}

static int read_whole_file(const std::string &path, std::string &out, std::string &error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + path + ": " + strerror(errno);
        return -1;
    }
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
        if (out.size() > 0x7FFFFFFFu) {
            fclose(f);
            error = "file is 2 GiB or larger, more than the format holds: " + path;
            return -1;
        }
    }
    bool failed = ferror(f) != 0;
    int read_errno = errno;
    fclose(f);
    if (failed) {
        error = "cannot read " + path + ": " + strerror(read_errno);
        return -1;
    }
    return 0;
}

// Loads a stub and checks that an archive behind it can be found by it.
static int load_stub(const std::string &path, std::string &stub, bool &native, std::string &error)
{
    if (read_whole_file(path, stub, error) != 0) {
        error = "stub: " + error;
        return -1;
    }
    native = is_elf_image((const uint8_t *)stub.data(), stub.size());
    uint32_t s = stub_image_size(stub);
    if (native && s == 0) {
        error = "stub " + path + " is an ELF file whose headers cannot be read";
        return -1;
    }
    bool mz = stub.size() >= 6 &&
              ((stub[0] == 'M' && stub[1] == 'Z') || (stub[0] == 'Z' && stub[1] == 'M'));
    if (!native && (!mz || s == 0)) {
        error = "stub " + path + " is neither an ELF nor a DOS (MZ) executable";
        return -1;
    }
    if (s > stub.size()) {
        error = "stub " + path + " is shorter than its header says (" +
                std::to_string(stub.size()) + " of " + std::to_string(s) + " bytes)";
        return -1;
    }
    if (!native && s >= KOV_SEARCH_LIMIT) {
        error = "DOS stub " + path + " is " + std::to_string(s) +
                " bytes long; an archive is found only behind a stub under 30000 bytes";
        return -1;
    }
    return 0;
}

static std::string default_stub()
{
    std::string built = KOVSFX_DEFAULT_STUB;
    if (!built.empty() && access(built.c_str(), F_OK) == 0)
        return built;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "kovsfx";
    self[n] = '\0';
    std::string dir(self);
    size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/kovsfx";
}

// The temporary output, removed when the run is interrupted.
static char temp_path[PATH_MAX + 32];

static void remove_temp_and_exit(int signal_number)
{
    if (temp_path[0])
        unlink(temp_path);
    _exit(128 + signal_number);
}

// Opens a temporary file beside `path` for the output; finish_output renames it into place.
static int begin_output(const std::string &path, int &fd, std::string &error)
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

static void discard_output(int fd)
{
    close(fd);
    unlink(temp_path);
    temp_path[0] = '\0';
}

static int finish_output(int fd, const std::string &path, bool executable, std::string &error)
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

// Writes bytes made in memory to `path` the same way.
static int write_output(const std::string &path, const std::string &bytes, bool executable,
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

static int prompt_line(int tty, const char *prompt, std::string &line)
{
    if (write(tty, prompt, strlen(prompt)) < 0)
        return -1;
    line.clear();
    char c;
    while (true) {
        ssize_t n = read(tty, &c, 1);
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
    return write(tty, "\n", 1) < 0 ? -1 : 0;
}

static int prompt_password(std::string &password, std::string &error)
{
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        error = "--password-prompt needs a terminal";
        return -1;
    }
    struct termios old_mode, quiet_mode;
    bool have_mode = tcgetattr(tty, &old_mode) == 0;
    if (have_mode) {
        quiet_mode = old_mode;
        quiet_mode.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(tty, TCSAFLUSH, &quiet_mode);
    }
    std::string again;
    int r = prompt_line(tty, "Password: ", password);
    if (r == 0)
        r = prompt_line(tty, "Repeat password: ", again);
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

static int parse_number(const char *text, long low, long high, long &value)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return -1;
    value = v;
    return 0;
}

// SOURCE_DATE_EPOCH: 1 with `epoch` set, 0 when unset or empty, -1 when malformed.
static int source_date_epoch(long long &epoch)
{
    const char *text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text)
        return 0;
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno || *end || v < 0)
        return -1;
    epoch = v;
    return 1;
}

static const char *method_text(const HeaderFields &f)
{
    static const char *const names[] = {"stored", "method 1", "method 2", "method 3"};
    return f.method < 4 ? names[f.method] : "compressed";
}

// Lists the entries as they were stored.
static void list_entries(const std::vector<HeaderFields> &entries, bool dual)
{
    for (const HeaderFields &f : entries) {
        std::string shown = dual ? f.comment + " (" + f.name + ")" : f.name;
        if (f.file_type == KOV_TYPE_DIRECTORY) {
            printf("  adding %s (directory)\n", shown.c_str());
            continue;
        }
        printf("  adding %s (%s%s%s, %ld -> %ld bytes)\n", shown.c_str(), method_text(f),
               f.file_type == KOV_TYPE_TEXT ? ", text" : "",
               (f.flags & KOV_FLAG_GARBLED) ? ", garbled" : "", (long)f.original_size,
               (long)f.compressed_size);
    }
}

// A one-line bar on the terminal while large inputs are packed.
static void show_progress(unsigned long long done, unsigned long long total,
                          const std::string &name)
{
    if (name.empty()) {
        fprintf(stderr, "\r%79s\r", "");
        return;
    }
    // A file that grew while it was read may take done past the total it had when listed.
    int percent = total && done < total ? (int)(done * 100 / total) : 100;
    char bar[21];
    for (int i = 0; i < 20; i++)
        bar[i] = i < percent / 5 ? '#' : '.';
    bar[20] = '\0';
    std::string shown = name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
    fprintf(stderr, "\r[%s] %3d%% %-50s", bar, percent, shown.c_str());
}

static const long long progress_threshold = 4 << 20; // bytes of input

static int make_self_extractor(const Settings &set, const std::string &output,
                               const std::vector<std::string> &inputs)
{
    std::string error;
    long long epoch = 0;
    int have_epoch = source_date_epoch(epoch);
    if (have_epoch < 0)
        return error_exit("SOURCE_DATE_EPOCH is not a number of seconds");

    // A comment given on the command line is shown as whole lines.
    std::string comment = set.comment;
    if (!comment.empty() && comment.back() != '\n')
        comment += '\n';
    if (!set.comment_file.empty()) {
        if (read_whole_file(set.comment_file, comment, error) != 0)
            return error_exit("comment: " + error);
        if (comment.find('\0') != std::string::npos)
            return error_exit("comment file " + set.comment_file + " holds a NUL byte");
    }
    if (set.have_command)
        comment = "))" + set.command + "\n" + comment;

    std::string stub;
    bool native = false;
    if (load_stub(set.stub.empty() ? default_stub() : set.stub, stub, native, error) != 0)
        return error_exit(error);

    CollectOptions copts;
    copts.excludes = set.excludes;
    copts.text_patterns = set.text_patterns;
    struct stat out_st;
    if (stat(output.c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode)) {
        copts.skip_file = true; // an older output inside an input tree is not packed
        copts.skip_dev = out_st.st_dev;
        copts.skip_ino = out_st.st_ino;
    }
    std::vector<InputEntry> found;
    if (collect_inputs(inputs, copts, found, error) != 0)
        return error_exit(error);
    std::vector<std::string> aliases;
    if (set.dual_names)
        make_short_names(found, aliases);

    ArchiveSpec arc;
    size_t slash = output.rfind('/');
    arc.name = slash == std::string::npos ? output : output.substr(slash + 1);
    arc.comment = comment;
    arc.host_os = (uint8_t)set.host_os;
    arc.archive_time = dos_time_from_unix(have_epoch ? epoch : (long long)time(nullptr));
    if (set.dual_names)
        arc.flags |= KOV_FLAG_DUAL_NAMES;
    arc.signature = set.signature;
    std::string problem = header_problem(arc.name, arc.comment, KOV_FIRST_HEADER_SIZE);
    if (!problem.empty())
        return error_exit("archive " + problem);

    int files = 0, directories = 0;
    for (size_t i = 0; i < found.size(); i++) {
        const InputEntry &in = found[i];
        EntrySpec e;
        e.name = set.dual_names ? aliases[i] : in.dos_name;
        if (set.dual_names)
            e.comment = in.dos_name;
        problem = header_problem(e.name, e.comment, KOV_FIRST_HEADER_SIZE);
        if (!problem.empty())
            return error_exit(problem);
        long long mtime = have_epoch && in.mtime > epoch ? epoch : in.mtime;
        e.modified_time = dos_time_from_unix(mtime);
        e.access_mode = in.attributes;
        e.host_os = (uint8_t)set.host_os;
        if (in.is_directory) {
            e.file_type = KOV_TYPE_DIRECTORY;
            directories++;
        } else {
            e.path = in.host_path;
            e.size = in.size;
            e.method = (uint8_t)set.method;
            e.file_type = in.is_text ? KOV_TYPE_TEXT : KOV_TYPE_BINARY;
            e.detect_text = set.auto_text;
            if (!set.password.empty()) {
                e.password = set.password;
                // Any value serves; one taken from the name keeps the output reproducible.
                e.garble_modifier = (uint8_t)crc32_of(e.name);
            }
            files++;
        }
        arc.entries.push_back(std::move(e));
    }

    long long input_bytes = 0;
    for (const EntrySpec &e : arc.entries)
        input_bytes += e.size;
    std::vector<HeaderFields> written;
    WriteOptions opts;
    opts.jobs = set.jobs;
    opts.progress =
        !set.quiet && input_bytes >= progress_threshold && isatty(2) ? show_progress : nullptr;
    opts.written = set.verbose ? &written : nullptr;
    int fd;
    if (begin_output(output, fd, error) != 0)
        return error_exit(error);
    FileSink sink(fd, output);
    if (write_self_extractor(stub, arc, sink, opts, error) != 0) {
        if (opts.progress)
            show_progress(0, 0, ""); // clear the bar before the message
        discard_output(fd);
        return error_exit(error);
    }
    if (finish_output(fd, output, native, error) != 0)
        return error_exit(error);
    if (set.verbose)
        list_entries(written, set.dual_names);
    if (!set.quiet)
        printf("%s: %d file%s, %d director%s, %lu bytes%s\n", output.c_str(), files,
               files == 1 ? "" : "s", directories, directories == 1 ? "y" : "ies",
               (unsigned long)sink.size(), set.have_signature ? ", signed" : "");
    return 0;
}

static int restub(const Settings &set, const std::string &in_path, const std::string &out_path)
{
    std::string error, stub, file;
    bool native = false;
    if (load_stub(set.restub, stub, native, error) != 0)
        return error_exit(error);
    if (read_whole_file(in_path, file, error) != 0)
        return error_exit(error);
    size_t start = 0, end = 0;
    std::vector<ScannedHeader> headers;
    if (find_archive_start(file, start, error) != 0 ||
        scan_archive(file, start, headers, end, error) != 0)
        return error_exit(in_path + ": " + error);
    bool secured = (headers[0].fields.flags & KOV_FLAG_SECURED) != 0;

    std::string image = stub.substr(0, stub_image_size(stub));
    std::string out = image;
    uint32_t crc = crc32_of(image);
    for (int i = 0; i < 4; i++)
        out.push_back((char)(crc >> (8 * i)));
    if (set.have_signature) {
        // The archive up to its end marker, with the main header pointing at a new envelope.
        std::string archive = file.substr(start, end - start);
        uint32_t position = (uint32_t)(out.size() + archive.size());
        size_t basic = headers[0].basic_size;
        archive[4 + KOV_OFF_FLAGS] = (char)(archive[4 + KOV_OFF_FLAGS] | KOV_FLAG_SECURED);
        for (int i = 0; i < 4; i++)
            archive[4 + KOV_OFF_FILE_CRC + i] = (char)(position >> (8 * i));
        uint32_t header_crc = crc32_of(archive.substr(4, basic));
        for (int i = 0; i < 4; i++)
            archive[4 + basic + i] = (char)(header_crc >> (8 * i));
        out += archive;
        out += make_envelope(out, set.signature);
    } else {
        // Behind a byte-identical stub the archive keeps its positions and its envelope holds.
        if (out.size() == start && file.compare(0, start, out) == 0)
            secured = false;
        out += file.substr(start);
    }
    if (write_output(out_path, out, native, error) != 0)
        return error_exit(error);
    if (secured && !set.have_signature)
        fprintf(stderr,
                "kovpack: warning: %s is signed; its security envelope no longer holds "
                "behind the new stub unless it is signed again with --sign\n",
                in_path.c_str());
    if (!set.quiet)
        printf("%s: archive of %s behind %s, %lu bytes%s\n", out_path.c_str(), in_path.c_str(),
               set.restub.c_str(), (unsigned long)out.size(), set.have_signature ? ", signed" : "");
    return 0;
}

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
    OPT_VERSION,
};

int main(int argc, char **argv)
{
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
    set.jobs = processors < 1 ? 1 : processors > max_jobs ? max_jobs : (int)processors;
    opterr = 0;
    int c;
    long number;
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
        case 'h':
            print_help(stdout);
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
    std::vector<std::string> operands(argv + optind, argv + argc);

    if (set.have_signature && set.signature.empty())
        return usage_error("the signature text is empty");
    if (set.signature.size() > KOV_SIGNATURE_SIZE)
        return error_exit("the signature text is " + std::to_string(set.signature.size()) +
                          " characters long; at most 76 fit in the envelope");
    if (set.have_command) {
        if (set.command.empty() || set.command.find('\n') != std::string::npos)
            return usage_error("the built-in command line must be one line of text");
        if (set.command.size() > 80)
            return error_exit("the built-in command line is " + std::to_string(set.command.size()) +
                              " characters long; the self-extractor reads at most 80");
    }

    signal(SIGINT, remove_temp_and_exit);
    signal(SIGTERM, remove_temp_and_exit);
    signal(SIGHUP, remove_temp_and_exit);

    if (!set.restub.empty()) {
        if (operands.size() != 2)
            return usage_error("--restub takes IN and OUT");
        return restub(set, operands[0], operands[1]);
    }
    if (operands.size() < 2)
        return usage_error(operands.empty() ? "no OUTPUT and no INPUT given" : "no INPUT given");
    if (set.have_comment && !set.comment_file.empty())
        return usage_error("give --comment or --comment-file, not both");
    int sources = set.have_password + !set.password_file.empty() + set.password_prompt;
    if (sources > 1)
        return usage_error("give only one of --password, --password-file, --password-prompt");

    std::string error;
    if (!set.password_file.empty() &&
        read_password_line(set.password_file, set.password, error) != 0)
        return error_exit("password: " + error);
    if (set.password_prompt && prompt_password(set.password, error) != 0)
        return error_exit(error);
    if (sources && set.password.empty())
        return error_exit("the password is empty");

    std::vector<std::string> inputs(operands.begin() + 1, operands.end());
    return make_self_extractor(set, operands[0], inputs);
}
