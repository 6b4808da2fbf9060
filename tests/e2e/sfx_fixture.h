// Shared pieces of the end-to-end tests: made self-extractors and how they are run.
#ifndef KOV_TESTS_E2E_SFX_FIXTURE_H
#define KOV_TESTS_E2E_SFX_FIXTURE_H

#include "pack/archive_writer.h"
#include "tests/support/bytes.h"
#include "tests/support/expected_text.h"
#include "tests/support/run.h"

#include <sys/stat.h>

#include <string>

// 2009-05-12 10:20:30
const uint32_t sample_time = 0x3AAC528Fu;

inline kovpack::ArchiveSpec sample_archive(const std::string &comment = "")
{
    kovpack::ArchiveSpec a;
    a.comment = comment;
    a.archive_time = sample_time;
    return a;
}

inline std::string native_stub()
{
    return read_file(kovsfx_path());
}

// Writes a native self-extractor (executable) into dir and gives its path.
inline std::string write_native(const TempDir &dir, const std::string &name,
                                const std::string &bytes)
{
    std::string path = dir.file(name);
    write_file(path, bytes);
    chmod(path.c_str(), 0755);
    return path;
}

// Runs a self-extractor file: a native one directly, a DOS-format one through kovsfx with the
// file as argument word 0 (the own path).
inline RunResult run_sfx(const TempDir &dir, const std::string &name,
                         const std::vector<std::string> &args, RunOptions opts = RunOptions())
{
    if (opts.cwd.empty())
        opts.cwd = dir.path;
    std::string bytes = read_file(dir.file(name));
    if (bytes.compare(0, 4,
                      "\x7f"
                      "ELF") == 0) {
        opts.argv0 = "./" + name;
        return run_program(dir.file(name), args, opts);
    }
    opts.argv0 = "./" + name;
    return run_program(kovsfx_path(), args, opts);
}

// run_sfx in UTC, the time zone of the stamps the tests expect, with more environment.
inline RunResult run_sfx_utc(const TempDir &dir, const std::string &name,
                             const std::vector<std::string> &args,
                             std::vector<std::string> env = {})
{
    RunOptions opts;
    opts.env = env;
    opts.env.push_back("TZ=UTC0");
    return run_sfx(dir, name, args, opts);
}

#endif
