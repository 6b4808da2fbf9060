// Shared pieces of the extraction tests: self-extractors made from entry lists, the console
// texts around an entry, and looks at what landed on disk.
#ifndef KOV_TESTS_E2E_OUTPUT_FIXTURE_H
#define KOV_TESTS_E2E_OUTPUT_FIXTURE_H

#include "tests/e2e/sfx_fixture.h"
#include "tests/support/sample_data.h"

#include "common/crc32.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

using kovpack::EntrySpec;

inline const std::string &sfx_prologue()
{
    static const std::string text = processing("./x.sfx") + date_line;
    return text;
}

inline std::string files_line(int n)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%6d file(s)\n", n);
    return buf;
}

inline std::string errors_end(int n)
{
    char buf[48];
    snprintf(buf, sizeof buf, "\nFound %5d error(s)!\n", n);
    return buf;
}

// A name left-aligned in 12 places, as the policy and "Extracting ... to" texts show it.
inline std::string pad12(const std::string &s)
{
    return s.size() >= 12 ? s : s + std::string(12 - s.size(), ' ');
}

// The percentages of a stored entry of one block: 0, after the block, and the whole again.
inline std::string stored_progress(size_t size)
{
    const std::string zero = "   0%\b\b\b\b\b", full = " 100%\b\b\b\b\b";
    return size == 0 ? zero + zero : zero + full + full;
}

inline EntrySpec stored_entry(const std::string &name, const std::string &data,
                              uint32_t stamp = kovpack::dos_time(2020, 6, 1, 12, 0, 0))
{
    EntrySpec e;
    e.name = name;
    e.data = data;
    e.modified_time = stamp;
    return e;
}

inline std::string le32_bytes(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (8 * i));
    return s;
}

// A native self-extractor "x.sfx" in dir with the entries, then any hand-made entry blocks.
inline void write_sfx(const TempDir &dir, const std::vector<EntrySpec> &entries,
                      const std::vector<std::string> &raw_entries = {})
{
    kovpack::ArchiveSpec a = sample_archive();
    a.entries = entries;
    std::string bytes = kovpack::self_extractor_bytes(native_stub(), a);
    if (!raw_entries.empty()) {
        std::string end = kovpack::end_marker();
        bytes.resize(bytes.size() - end.size());
        for (const std::string &r : raw_entries)
            bytes += r;
        bytes += end;
    }
    write_native(dir, "x.sfx", bytes);
}

// A stored entry block from header fields the writer's EntrySpec cannot express.
inline std::string raw_stored_entry(kovpack::HeaderFields h, const std::string &data)
{
    crc_build_table();
    h.file_crc = ~crc32_update(0xFFFFFFFFu, data.data(), data.size());
    h.original_size = h.compressed_size = (int32_t)data.size();
    return kovpack::header_block(h) + data;
}

// Every path below root, relative to it, directories with a trailing '/'.
inline void list_tree(const std::string &root, const std::string &rel, std::set<std::string> &out)
{
    DIR *d = opendir((root + "/" + rel).c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string path = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out.insert(path + "/");
            list_tree(root, path, out);
        } else {
            out.insert(path);
        }
    }
    closedir(d);
}

inline std::set<std::string> tree(const std::string &root)
{
    std::set<std::string> out;
    list_tree(root, "", out);
    return out;
}

inline struct stat stat_of(const std::string &path)
{
    struct stat st = {};
    stat(path.c_str(), &st);
    return st;
}

#endif
