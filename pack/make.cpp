// Making and restubbing self-extractors: the stub checked, the inputs turned into entries,
// the archive written through the output file, and what is reported on the console.
#include "pack/make.h"

#include "common/bytes.h"
#include "common/elf_image.h"
#include "pack/archive_scan.h"
#include "pack/archive_writer.h"
#include "pack/inputs.h"
#include "pack/output_file.h"
#include "pack/sign.h"
#include "pack/stub_image.h"
#include "pack/stubs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kovpack
{

static int fail(std::string &error, const std::string &message)
{
    error = message;
    return -1;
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
    std::string machine;
    if (native && check_elf_stub(path, stub, machine, error) != 0)
        return -1;
    if (native && s == 0) {
        error = "stub " + path + " is an ELF file whose headers cannot be read";
        return -1;
    }
    bool mz = stub.size() >= 6 &&
              ((stub[0] == 'M' && stub[1] == 'Z') || (stub[0] == 'Z' && stub[1] == 'M'));
    bool windows = is_windows_stub(stub);
    if (!native && !windows && (!mz || s == 0)) {
        error = "stub " + path + " is neither an ELF nor a DOS (MZ) executable";
        return -1;
    }
    if (s > stub.size()) {
        error = "stub " + path + " is shorter than its header says (" +
                std::to_string(stub.size()) + " of " + std::to_string(s) + " bytes)";
        return -1;
    }
    if (!native && !windows && s >= KOV_SEARCH_LIMIT) {
        error = "DOS stub " + path + " is " + std::to_string(s) +
                " bytes long; an archive is found only behind a stub under " +
                std::to_string(KOV_SEARCH_LIMIT) + " bytes";
        return -1;
    }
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

int make_self_extractor(const Settings &set, const std::string &output,
                        const std::vector<std::string> &inputs, std::string &error)
{
    long long epoch = 0;
    int have_epoch = source_date_epoch(epoch);
    if (have_epoch < 0)
        return fail(error, "SOURCE_DATE_EPOCH is not a number of seconds");

    // A comment given on the command line is shown as whole lines.
    std::string comment = set.comment;
    if (!comment.empty() && comment.back() != '\n')
        comment += '\n';
    if (!set.comment_file.empty()) {
        if (read_whole_file(set.comment_file, comment, error) != 0)
            return fail(error, "comment: " + error);
        if (comment.find('\0') != std::string::npos)
            return fail(error, "comment file " + set.comment_file + " holds a NUL byte");
    }
    if (set.have_command)
        comment = "))" + set.command + "\n" + comment;

    std::string stub;
    bool native = false;
    if (load_stub(set.stub, stub, native, error) != 0)
        return -1;

    CollectOptions copts;
    copts.excludes = set.excludes;
    copts.text_patterns = set.text_patterns;
    struct stat out_st;
    if (stat(output.c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode)) {
        copts.skip_file = true; // an older output inside an input tree is not packed
        copts.skip_dev = out_st.st_dev;
        copts.skip_ino = out_st.st_ino;
    }
    std::vector<std::string> skipped;
    copts.skipped = &skipped;
    std::vector<InputEntry> found;
    if (collect_inputs(inputs, copts, found, error) != 0)
        return -1;
    for (const std::string &s : skipped)
        fprintf(stderr, "kovpack: warning: %s\n", s.c_str());
    // A native stub runs on a UNIX host, which keeps permission bits; a DOS or Windows one
    // restores DOS attributes.
    int host_os = set.host_os >= 0 ? set.host_os : native ? KOV_HOST_UNIX : KOV_HOST_MSDOS;
    std::vector<std::string> aliases;
    if (set.dual_names)
        make_short_names(found, aliases);

    ArchiveSpec arc;
    size_t slash = output.rfind('/');
    arc.name = slash == std::string::npos ? output : output.substr(slash + 1);
    arc.comment = comment;
    arc.host_os = (uint8_t)host_os;
    arc.archive_time = dos_time_from_unix(have_epoch ? epoch : (long long)time(nullptr));
    if (set.dual_names)
        arc.flags |= KOV_FLAG_DUAL_NAMES;
    arc.signature = set.signature;
    std::string problem = header_problem(arc.name, arc.comment, KOV_FIRST_HEADER_SIZE);
    if (!problem.empty())
        return fail(error, "archive " + problem);

    int files = 0, directories = 0;
    for (size_t i = 0; i < found.size(); i++) {
        const InputEntry &in = found[i];
        EntrySpec e;
        e.name = set.dual_names ? aliases[i] : in.dos_name;
        if (set.dual_names)
            e.comment = in.dos_name;
        problem = header_problem(e.name, e.comment, KOV_FIRST_HEADER_SIZE);
        if (!problem.empty())
            return fail(error, problem);
        long long mtime = have_epoch && in.mtime > epoch ? epoch : in.mtime;
        e.modified_time = dos_time_from_unix(mtime);
        e.access_mode = host_os == KOV_HOST_UNIX ? in.mode : in.attributes;
        e.host_os = (uint8_t)host_os;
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

    long long input_bytes = 0, stored_bytes = 0;
    for (const EntrySpec &e : arc.entries) {
        input_bytes += e.size;
        stored_bytes += e.method == 0 ? e.size : 0;
    }
    // Stored data keeps its size, so a file that cannot fit is known before any is read; the
    // output sink stops the rest as soon as it would pass the limit.
    if (stored_bytes + (long long)stub.size() > KOV_MAX_FILE_SIZE)
        return fail(error, "the self-extractor would be 2 GiB or larger: " +
                               std::to_string(stored_bytes) + " bytes of stored data");
    std::vector<HeaderFields> written;
    WriteOptions opts;
    opts.jobs = set.jobs;
    opts.progress =
        !set.quiet && input_bytes >= progress_threshold && isatty(2) ? show_progress : nullptr;
    opts.written = set.verbose ? &written : nullptr;
    int fd;
    if (begin_output(output, fd, error) != 0)
        return -1;
    FileSink sink(fd, output);
    if (write_self_extractor(stub, arc, sink, opts, error) != 0) {
        if (opts.progress)
            show_progress(0, 0, ""); // clear the bar before the message
        discard_output(fd);
        return -1;
    }
    if (finish_output(fd, output, native, error) != 0)
        return -1;
    if (set.verbose)
        list_entries(written, set.dual_names);
    if (!set.quiet)
        printf("%s: %d file%s, %d director%s, %lu bytes%s\n", output.c_str(), files,
               files == 1 ? "" : "s", directories, directories == 1 ? "y" : "ies",
               (unsigned long)sink.size(), set.have_signature ? ", signed" : "");
    return 0;
}

int restub(const Settings &set, const std::string &in_path, const std::string &out_path,
           std::string &error)
{
    std::string stub, file;
    bool native = false;
    if (load_stub(set.restub, stub, native, error) != 0)
        return -1;
    if (read_whole_file(in_path, file, error) != 0)
        return -1;
    size_t start = 0, end = 0;
    std::vector<ScannedHeader> headers;
    if (find_archive_start(file, start, error) != 0 ||
        scan_archive(file, start, headers, end, error) != 0)
        return fail(error, in_path + ": " + error);
    bool secured = (headers[0].fields.flags & KOV_FLAG_SECURED) != 0;

    std::string out = stub_prefix(stub);
    if (set.have_signature) {
        // The archive up to its end marker, with the main header pointing at a new envelope.
        std::string archive = file.substr(start, end - start);
        uint32_t position = (uint32_t)(out.size() + archive.size());
        size_t basic = headers[0].basic_size;
        archive[KOV_BLOCK_PREFIX + KOV_OFF_FLAGS] |= (char)KOV_FLAG_SECURED;
        put_le32((uint8_t *)&archive[KOV_BLOCK_PREFIX + KOV_OFF_FILE_CRC], position);
        put_le32((uint8_t *)&archive[KOV_BLOCK_PREFIX + basic],
                 crc32_of(archive.substr(KOV_BLOCK_PREFIX, basic)));
        out += archive;
        out += make_envelope(out, set.signature);
    } else {
        // Behind a byte-identical stub the archive keeps its positions and its envelope holds.
        if (out.size() == start && file.compare(0, start, out) == 0)
            secured = false;
        out += file.substr(start);
    }
    if (write_output(out_path, out, native, error) != 0)
        return -1;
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

} // namespace kovpack
