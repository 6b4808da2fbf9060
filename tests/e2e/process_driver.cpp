// The install-directory dialogue of switch b: the question, the typed line and where the
// entries then go.
#include "tests/e2e/sfx_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// Builds one self-extractor holding a.txt and runs it once per table row, each time in a fresh
// directory. A row gives the arguments, extra environment and typed input, and the output is
// compared character for character. The exit code is derived from the input, and a.txt is read
// back where the row names a place for it. Only the archive bytes are shared between rows.
TEST(DriverInstallDirectory, TypedAndConfirmedDirectories)
{
    kovpack::ArchiveSpec a = sample_archive();
    kovpack::EntrySpec e;
    e.name = "a.txt";
    e.data = "hello";
    e.modified_time = sample_time;
    a.entries.push_back(e);
    const std::string sfx = kovpack::self_extractor_bytes(native_stub(), a);
    const std::string head = processing("./x.sfx") + date_line;
    const std::string ask = "\nEnter the install directory (blank = current): ";
    // The percentage takes five columns, so five backspaces return to its start, and OK with its
    // three blanks covers the last 100% completely.
    const std::string ok = ",    0%\b\b\b\b\b 100%\b\b\b\b\b 100%\b\b\b\b\bOK   \n     1 file(s)\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char *input;
        std::string out;
        const char *written; // where a.txt lands, relative to the run's directory
    } cases[] = {
        {"blanks trimmed, backslash added, case kept with long names",
         {"-by"},
         {},
         " \tmyDir \n",
         head + ask + "Extracting a.txt        to myDir\\a.txt" + ok,
         "myDir/a.txt"},
        {"case kept under the classic services too (the host's names have a case)",
         {"-by"},
         {"KOVSFX_DOS_VERSION=6.3"},
         "low\n",
         head + ask + "Extracting a.txt        to low\\a.txt" + ok,
         "low/a.txt"},
        {"and with switch j",
         {"-byj"},
         {},
         "Low\n",
         head + ask + "Extracting a.txt        to Low\\a.txt" + ok,
         "Low/a.txt"},
        {"a line ending in / still gets a backslash",
         {"-by"},
         {},
         "d/\n",
         head + ask + "Extracting a.txt        to d/\\a.txt" + ok,
         "d/a.txt"},
        {"the argument confirmed",
         {"-by", "arg/"},
         {},
         "y\n",
         head + "\nOK to install to directory arg/ ? " + "Extracting a.txt        to arg/a.txt" +
             ok,
         "arg/a.txt"},
        {"the argument declined and a blank line: the current directory",
         {"-by", "arg/"},
         {},
         "n\n   \n",
         head + "\nOK to install to directory arg/ ? " + ask + "Extracting a.txt" + ok,
         "a.txt"},
        {"asked in a listing too",
         {"-bl", "none.*"},
         {},
         "x\n",
         head + ask + "     0 file(s)\n",
         nullptr},
        {"end of input at the line", {"-by"}, {}, "", head + ask, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_native(dir, "x.sfx", sfx);
        RunOptions opts;
        opts.input = c.input;
        opts.env = c.env;
        RunResult r = run_sfx(dir, "x.sfx", c.args, opts);
        EXPECT_EQ(r.out, c.out);
        // Empty input is the row where the question meets end of input, which must give 1. A typed
        // line of blanks still counts as an answer and gives 0.
        EXPECT_EQ(r.code, c.input[0] ? 0 : 1);
        // A null place means that no file is looked for: one row only lists, the other ends at the
        // question.
        if (c.written) {
            EXPECT_EQ(read_file(dir.file(c.written)), "hello");
        }
    }
}

} // namespace
