/*
 * Turns input paths into a flat list of archive entries, with the checks and helpers that go with
 * them. collect_inputs starts a walk for each input; add_path and walk_directory then call each
 * other down the tree, sharing one Walk that carries the options, the output list, the error text
 * and the stack of directories being walked. A failure leaves its message in the caller's error
 * string and travels up as -1. make_short_names runs on a list of entries built beforehand, since
 * it needs their rel_path values.
 */
#include "pack/inputs.h"

#include "common/format.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace kovpack
{

enum {
    MAX_STORED_NAME = 511, // the self-extractor keeps no more of a name
    MAX_STORED_COMMENT = 2047,
};

bool pattern_matches(const std::string &pattern, const std::string &rel_path, size_t inner_offset)
{
    size_t slash = rel_path.rfind('/');
    std::string base = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
    if (fnmatch(pattern.c_str(), base.c_str(), FNM_PATHNAME) == 0)
        return true;
    // The input's own entry has nothing inside it: for "tree" the offset is 5 but the size is 4,
    // so without this test the pointer would run past the string's end.
    if (inner_offset < rel_path.size() &&
        fnmatch(pattern.c_str(), rel_path.c_str() + inner_offset, FNM_PATHNAME) == 0)
        return true;
    return fnmatch(pattern.c_str(), rel_path.c_str(), FNM_PATHNAME) == 0;
}

static bool any_matches(const std::vector<std::string> &patterns, const std::string &rel_path,
                        size_t inner_offset)
{
    for (const std::string &p : patterns)
        if (pattern_matches(p, rel_path, inner_offset))
            return true;
    return false;
}

bool looks_like_text(const std::string &data)
{
    return looks_like_text(data.data(), data.size());
}

// A single unusual control byte decides against text, and so does empty data. Bytes from 0x80 up
// pass, so UTF-8 and 8-bit code pages count as text.
bool looks_like_text(const char *bytes, size_t size)
{
    if (size == 0)
        return false;
    for (size_t i = 0; i < size; i++) {
        // Without the unsigned type, bytes from 0x80 up could be negative and would fail the
        // comparison with 0x20.
        unsigned char c = (unsigned char)bytes[i];
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
            c == 0x1A || c == 0x1B || c == '\b')
            continue;
        return false;
    }
    return true;
}

// Checks each length alone, then the sum, because a name and a comment that both pass can be too
// much together. With a first header of 30 bytes, a 20-character name and a 100-character comment
// need 30 + 20 + 100 + 2 = 152 bytes. A length equal to its limit passes.
std::string header_problem(const std::string &name, const std::string &comment,
                           int first_header_size)
{
    if (name.size() > MAX_STORED_NAME)
        return "name is longer than 511 characters: " + name;
    if (comment.size() > MAX_STORED_COMMENT)
        return "comment is longer than 2047 characters";
    size_t total = (size_t)first_header_size + name.size() + comment.size() + 2;
    if (total > KOV_MAX_BASIC_HEADER)
        return "name and comment need a " + std::to_string(total) + "-byte header, more than the " +
               std::to_string(KOV_MAX_BASIC_HEADER) + " bytes the format allows: " + name;
    return "";
}

struct Walk {
    const CollectOptions *opts;
    std::vector<InputEntry> *out;
    std::string *error;
    // Device and inode pairs from the outermost directory down to the current one. It works as a
    // stack, so a directory reached twice by separate paths is fine; only one that contains itself
    // is refused.
    std::vector<std::pair<dev_t, ino_t>> open_dirs; // the directories being walked
};

// Returns -1 so that callers can set the message and leave in one statement.
static int fail(Walk &w, const std::string &message)
{
    *w.error = message;
    return -1;
}

static int add_path(Walk &w, const std::string &host, const std::string &rel, size_t inner_offset);

static const char *special_file_kind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    return "special file";
}

static int walk_directory(Walk &w, const std::string &host, const std::string &rel,
                          size_t inner_offset)
{
    DIR *d = opendir(host.c_str());
    if (!d)
        return fail(w, "cannot read directory " + host + ": " + strerror(errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero beforehand.
    errno = 0;
    while (struct dirent *de = readdir(d)) {
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    }
    // Saved at once because closedir may change errno.
    int read_errno = errno;
    closedir(d);
    if (read_errno)
        return fail(w, "cannot read directory " + host + ": " + strerror(read_errno));
    // readdir gives names in no fixed order. Sorting makes the entry order, and the alias numbers
    // that depend on it, the same on each run. The directory is already closed here, so deep trees
    // do not hold one descriptor per level.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string child_host = host == "/" ? "/" + n : host + "/" + n;
        if (add_path(w, child_host, rel.empty() ? n : rel + "/" + n, inner_offset) != 0)
            return -1;
    }
    return 0;
}

static int add_path(Walk &w, const std::string &host, const std::string &rel, size_t inner_offset)
{
    bool named = !rel.empty(); // a "." input adds its contents only
    // Tested before the stat and the descent: an excluded directory takes its whole subtree with
    // it, and an excluded path that cannot be read causes no error.
    if (named && any_matches(w.opts->excludes, rel, inner_offset))
        return 0;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) // follows symbolic links
        return fail(w, "cannot read " + host + ": " + strerror(errno));
    // Compares identity, not path, so the file is recognised through a link or another spelling of
    // its path too.
    if (w.opts->skip_file && st.st_dev == w.opts->skip_dev && st.st_ino == w.opts->skip_ino)
        return 0;

    InputEntry e;
    e.host_path = host;
    e.rel_path = rel;
    e.inner_offset = inner_offset;
    e.mtime = (long long)st.st_mtime;
    e.mode = (uint16_t)(st.st_mode & 07777);
    if (named) {
        // The backslash is the separator in stored names, so a host file called "a\b" would look
        // the same as "b" inside directory "a".
        if (rel.find('\\') != std::string::npos)
            return fail(w, "cannot store a name with a backslash: " + host);
        e.dos_name = rel;
        std::replace(e.dos_name.begin(), e.dos_name.end(), '/', '\\');
        if (e.dos_name.size() > MAX_STORED_NAME)
            return fail(w, "name is longer than 511 characters: " + e.dos_name);
    }
    if (S_ISDIR(st.st_mode)) {
        // stat follows links, so a link to a directory above it would otherwise be walked without
        // end.
        for (const auto &id : w.open_dirs)
            if (id.first == st.st_dev && id.second == st.st_ino)
                return fail(w, "directory loop through a symbolic link: " + host);
        e.is_directory = true;
        e.attributes = DOS_ATTR_DIRECTORY;
        // The directory's entry goes in ahead of its contents, so a parent precedes its children
        // in the list.
        if (named)
            w.out->push_back(e);
        w.open_dirs.push_back(std::make_pair(st.st_dev, st.st_ino));
        int r = walk_directory(w, host, rel, inner_offset);
        w.open_dirs.pop_back();
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        // Reading a FIFO or a device could wait forever or never end; as tar and zip do, it
        // is left out and named.
        if (w.opts->skipped)
            w.opts->skipped->push_back(host + ": " + special_file_kind(st.st_mode) +
                                       " left out (not a regular file or directory)");
        return 0;
    }
    if ((long long)st.st_size > KOV_MAX_FILE_SIZE)
        return fail(w, "file is 2 GiB or larger, more than the format holds: " + host);
    e.size = (long long)st.st_size;
    // The read-only attribute follows the owner's write bit alone: mode 0444 sets it, 0644 does
    // not.
    e.attributes = DOS_ATTR_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : DOS_ATTR_READONLY);
    e.is_text = any_matches(w.opts->text_patterns, rel, inner_offset);
    w.out->push_back(e);
    return 0;
}

// Entries are appended to `out`, which is not cleared first and may hold a partial list after a
// failure.
int collect_inputs(const std::vector<std::string> &inputs, const CollectOptions &opts,
                   std::vector<InputEntry> &out, std::string &error)
{
    Walk w;
    w.opts = &opts;
    w.out = &out;
    w.error = &error;
    for (std::string in : inputs) {
        if (in.empty())
            return fail(w, "empty input path");
        // "tree/" must give the base name "tree", not an empty one. A lone "/" is kept and handled
        // as a contents-only input below.
        while (in.size() > 1 && in.back() == '/')
            in.pop_back();
        size_t slash = in.rfind('/');
        std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") {
            // The contents are stored without a directory of their own.
            struct stat st;
            if (stat(in.c_str(), &st) != 0)
                return fail(w, "cannot read " + in + ": " + strerror(errno));
            if (!S_ISDIR(st.st_mode))
                return fail(w, "not a directory: " + in);
            // walk_directory does not register the directory it is given, so the root goes on the
            // stack here; otherwise a link back to it would be noticed one round late.
            w.open_dirs.push_back(std::make_pair(st.st_dev, st.st_ino));
            int r = walk_directory(w, in, "", 0);
            w.open_dirs.clear();
            if (r != 0)
                return -1;
            continue;
        }
        struct stat st;
        // Inside a walked directory this file is quietly passed over, but naming it as an input is
        // an error.
        if (opts.skip_file && stat(in.c_str(), &st) == 0 && st.st_dev == opts.skip_dev &&
            st.st_ino == opts.skip_ino)
            return fail(w, "the output is also an input: " + in);
        if (add_path(w, in, base, base.size() + 1) != 0)
            return -1;
    }
    // Inputs "x/a.txt" and "y/a.txt" are both stored as "a.txt". The comparison is case-sensitive,
    // so "A.txt" and "a.txt" may stand together.
    std::set<std::string> seen;
    for (const InputEntry &e : out)
        if (!seen.insert(e.dos_name).second)
            return fail(w, "two inputs give the same stored name: " + e.dos_name);
    return 0;
}

// The 8.3 form of one name: upper case, characters that DOS names cannot hold replaced, and
// a "~N" tail when something was lost or the name is taken.
static std::string short_component(const std::string &name, std::set<std::string> &used)
{
    static const char *const special = "!#$%&'()-@^_`{}~";
    bool lossy = false;
    auto clean = [&](const std::string &s) {
        std::string r;
        for (unsigned char c : s) {
            if (c == ' ' || c == '.') {
                lossy = true;
            } else if (c >= 'a' && c <= 'z') {
                r.push_back((char)(c - 'a' + 'A'));
            } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr(special, c)) {
                r.push_back((char)c);
            } else {
                r.push_back('_');
                lossy = true;
            }
        }
        return r;
    };
    size_t dot = name.rfind('.');
    std::string base, ext;
    // A leading dot does not start an extension: ".bashrc" has the base "BASHRC", and losing its
    // dot makes it "BASHRC~1".
    if (dot == std::string::npos || dot == 0) {
        base = clean(name);
    } else {
        base = clean(name.substr(0, dot));
        ext = clean(name.substr(dot + 1));
    }
    if (base.empty()) {
        base = "_";
        lossy = true;
    }
    if (base.size() > 8)
        lossy = true;
    if (ext.size() > 3) {
        ext.resize(3);
        lossy = true;
    }
    std::string tail = ext.empty() ? "" : "." + ext;
    std::string pick = base + tail;
    if (lossy || used.count(pick)) {
        // The base is cut to leave room for the tail within 8 characters: "archive.tar.gz" becomes
        // "ARCHIV~1.GZ", and a second clash gives "ARCHIV~2.GZ".
        for (int n = 1;; n++) {
            std::string suffix = "~" + std::to_string(n);
            pick = base.substr(0, 8 - suffix.size()) + suffix + tail;
            if (!used.count(pick))
                break;
        }
    }
    used.insert(pick);
    return pick;
}

// Builds each alias one path component at a time and remembers it by its long path, so "tree/long
// name.txt" gives "TREE\LONGNA~1.TXT" and later entries under "tree" reuse "TREE". Numbers are
// handed out in entry order, so reordering the entries can change the aliases.
void make_short_names(const std::vector<InputEntry> &entries, std::vector<std::string> &aliases)
{
    std::map<std::string, std::set<std::string>> used; // per parent directory
    std::map<std::string, std::string> alias_of;       // long path -> alias path
    aliases.clear();
    for (const InputEntry &e : entries) {
        std::string parent, parent_alias;
        size_t at = 0;
        while (true) {
            size_t slash = e.rel_path.find('/', at);
            // In the last component slash is npos; the length is then huge and substr cuts it at
            // the end of the string.
            std::string part = e.rel_path.substr(at, slash - at);
            std::string path = parent.empty() ? part : parent + "/" + part;
            auto found = alias_of.find(path);
            std::string alias;
            if (found != alias_of.end()) {
                alias = found->second;
            } else {
                std::string s = short_component(part, used[parent]);
                alias = parent_alias.empty() ? s : parent_alias + "\\" + s;
                alias_of[path] = alias;
            }
            parent = path;
            parent_alias = alias;
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
        aliases.push_back(parent_alias);
    }
}

int read_whole_file(const std::string &path, std::string &out, std::string &error)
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
        // Checked while reading, so an oversized file stops at the first block over the limit
        // instead of filling memory. On failure `out` keeps what was read so far.
        if (out.size() > (size_t)KOV_MAX_FILE_SIZE) {
            fclose(f);
            error = "file is 2 GiB or larger, more than the format holds: " + path;
            return -1;
        }
    }
    // fread returns 0 both at the end and on an error, so ferror has to decide; errno is saved
    // before fclose can change it.
    bool failed = ferror(f) != 0;
    int read_errno = errno;
    fclose(f);
    if (failed) {
        error = "cannot read " + path + ": " + strerror(read_errno);
        return -1;
    }
    return 0;
}

} // namespace kovpack
