// Turning kovpack's input paths into the entries of an archive.
#ifndef KOV_PACK_INPUTS_H
#define KOV_PACK_INPUTS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kovpack
{

struct InputEntry {
    std::string host_path;   // where to read it
    std::string dos_name;    // stored name, '\' separators
    std::string rel_path;    // stored name with '/', for pattern matching
    size_t inner_offset = 0; // where the path inside its input begins in rel_path
    bool is_directory = false;
    bool is_text = false; // named by --text (--auto-text is decided once the data is read)
    long long size = 0;
    long long mtime = 0;
    uint16_t attributes = 0x20;
    uint16_t mode = 0; // the permission bits on the host file system
};

struct CollectOptions {
    std::vector<std::string> excludes;
    std::vector<std::string> text_patterns;
    bool skip_file = false; // leave out the file with this identity (the output itself)
    dev_t skip_dev = 0;
    ino_t skip_ino = 0;
    // FIFOs, sockets and devices are left out; each gets a line here, naming it.
    std::vector<std::string> *skipped = nullptr;
};

// Walks the inputs in sorted order; directories recursively, each with an entry of its own.
// Returns 0, or -1 with a message in `error`.
int collect_inputs(const std::vector<std::string> &inputs, const CollectOptions &opts,
                   std::vector<InputEntry> &out, std::string &error);

// True when a glob matches the entry's base name, its path inside its input or its stored path.
bool pattern_matches(const std::string &pattern, const std::string &rel_path, size_t inner_offset);

// True when the bytes look like text: no NUL and no control characters but the usual ones.
bool looks_like_text(const std::string &data);
bool looks_like_text(const char *bytes, size_t size);

// Gives every entry its 8.3 alias path (into `aliases`, in the same order), unique per
// directory and the same for a directory wherever it appears.
void make_short_names(const std::vector<InputEntry> &entries, std::vector<std::string> &aliases);

// Why a header with this name and comment cannot be stored, or empty when it can.
std::string header_problem(const std::string &name, const std::string &comment,
                           int first_header_size);

// Reads the whole file into `out`; 0, or -1 with `error` set (also for a file of 2 GiB or
// more, which the format cannot hold).
int read_whole_file(const std::string &path, std::string &out, std::string &error);

} // namespace kovpack

#endif
