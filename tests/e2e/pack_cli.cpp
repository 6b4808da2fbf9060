// kovpack as a user runs it: help, errors and exit codes, limits, what lands in the headers,
// reproducible output, restubbing, and the made self-extractors run by kovsfx.
#include "common/format.h"
#include "pack/archive_scan.h"
#include "pack/stub_image.h"
#include "tests/e2e/sfx_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/expected_text.h"
#include "tests/support/run.h"
#include "tests/support/sample_data.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using kovpack::ScannedHeader;

// Ready to pass as an environment entry. The same second is the default of set_time, and it is
// even, so a DOS time, which counts in steps of two seconds, holds it without rounding.
static const char *const epoch_env = "SOURCE_DATE_EPOCH=1242123630"; // 2009-05-12 10:20:30 UTC

// Each test gets its own fixture object and so its own TempDir. Helpers take names relative to
// that directory and kovpack runs with it as working directory, so the names in arguments,
// messages and headers are short and the same on each run.
struct PackCli : ::testing::Test {
    TempDir dir;

    // TZ goes in last, whatever the caller passes. DOS times are local times without a zone, so a
    // run in the machine's own zone would store other values than the ones the tests spell out.
    RunResult pack(const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        RunOptions o;
        o.cwd = dir.path;
        o.env = env;
        o.env.push_back("TZ=UTC0");
        return run_program(kovpack_path(), args, o);
    }
    RunResult run_sfx(const std::string &name, const std::vector<std::string> &args,
                      std::vector<std::string> env = {})
    {
        return run_sfx_utc(dir, name, args, env);
    }
    // The time is set after the write, since writing would move it again. Creating a file also
    // updates the modification time of the directory around it, so a test that needs a fixed
    // directory time must set that again once the directory is filled.
    void put(const std::string &name, const std::string &data)
    {
        write_file(dir.file(name), data);
        set_time(name);
    }
    // Creates one more level on each pass: for "t2/d/empty" the paths end in t2, t2/d and
    // t2/d/empty. Results of mkdir are ignored, so levels that exist already are simply passed
    // over. Only the last directory gets the fixed time; the parents keep the time of their
    // creation.
    void mkdir_p(const std::string &name)
    {
        std::string path = dir.path;
        size_t at = 0;
        while (at != std::string::npos) {
            size_t slash = name.find('/', at);
            path = dir.path + "/" + name.substr(0, slash);
            mkdir(path.c_str(), 0755);
            // Without a further slash, substr has just given the whole name, and npos ends the
            // loop.
            at = slash == std::string::npos ? slash : slash + 1;
        }
        set_time(name);
    }
    // Sets the access and the modification time to the same whole second. With flags 0 a symbolic
    // link is followed, so its target gets the time.
    void set_time(const std::string &name, long long when = 1242123630)
    {
        struct timespec ts[2] = {{(time_t)when, 0}, {(time_t)when, 0}};
        utimensat(AT_FDCWD, dir.file(name).c_str(), ts, 0);
    }
    // Reads a made file back with kovpack's own scanner: first the end of the stub is found, then
    // the headers are read from there. Element 0 is the main header and the entries follow from
    // element 1 in stored order. The checks are EXPECT because gtest allows ASSERT only in
    // functions that return void.
    std::vector<ScannedHeader> headers(const std::string &name)
    {
        std::string file = read_file(dir.file(name));
        size_t start = 0, end = 0;
        std::string error;
        std::vector<ScannedHeader> h;
        EXPECT_EQ(kovpack::find_archive_start(file, start, error), 0) << error;
        EXPECT_EQ(kovpack::scan_archive(file, start, h, end, error), 0) << error;
        return h;
    }
    // Lists the temporary files of kovpack by their prefix, since the rest of the name differs; 9
    // is the length of ".kovpack-". An empty result means that a run has cleaned up after itself.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir.path.c_str());
        while (struct dirent *de = readdir(d))
            if (strncmp(de->d_name, ".kovpack-", 9) == 0)
                names.push_back(de->d_name);
        closedir(d);
        return names;
    }
    // The size depends on the stub that was built, so the expected summary lines take it from the
    // made file instead of a fixed number.
    std::string size_of(const std::string &name)
    {
        return std::to_string(read_file(dir.file(name)).size());
    }
};

static const size_t mib = 1 << 20;

TEST_F(PackCli, EndingSignalsLeaveNoTemporary)
{
    // Each signal comes once the hidden output exists: kovpack removes it and ends with the
    // signal's code; neither it nor the output name is left.
    put("big.bin", sample_noise(48 * mib, 5));
    const struct {
        const char *name;
        int signal;
    } cases[] = {
        {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The run needs its own options for the signal, so it does not go through pack(). The
        // input is 48 MiB of noise at method 3, which keeps kovpack busy when the signal comes.
        RunOptions o;
        o.cwd = dir.path;
        // Only the prefix of the hidden file is given, the same one that leftovers() looks for.
        // With a delay of 0 ms the signal follows as soon as the file is seen.
        o.interrupt_after_file = dir.path + "/.kovpack-";
        o.interrupt_after_ms = 0;
        o.interrupt_signal = c.signal;
        RunResult r = run_program(kovpack_path(), {"-m3", "out.sfx", "big.bin"}, o);
        // The usual shell convention: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
        EXPECT_EQ(r.code, 128 + c.signal) << r.err;
        EXPECT_EQ(leftovers(), std::vector<std::string>());
        EXPECT_FALSE(file_exists_on_disk(dir.file("out.sfx")));
    }
}

TEST_F(PackCli, HelpAndVersion)
{
    RunResult h = pack({"--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.err, "");
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix; text in front of the usage line would give npos.
    EXPECT_EQ(h.out.rfind("Usage: kovpack [OPTIONS] OUTPUT INPUT...\n", 0), 0u) << h.out;
    EXPECT_NE(h.out.find("Symbolic links are followed"), std::string::npos);
    RunResult short_h = pack({"-h"});
    EXPECT_EQ(short_h.out, h.out);
    EXPECT_EQ(short_h.code, 0);

    RunResult v = pack({"--version"});
    // Adjacent string literals are joined at compile time, so KOV_VERSION has to be a macro for a
    // string literal, not a variable.
    EXPECT_EQ(v.out, "kovpack " KOV_VERSION "\n");
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(v.code, 0);
}

// Mistakes in the command line itself end with code 2 and the hint to --help. Runs that fail over
// their files or limits end with code 1 and no hint, as LimitsAndErrorsWriteNothing checks. The
// file f exists, so no case can fail merely because an input is missing.
TEST_F(PackCli, UsageErrors)
{
    put("f", "x");
    const std::string hint = "Try 'kovpack --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no OUTPUT and no INPUT given"},
        {{"out.sfx"}, "no INPUT given"},
        {{"--bogus", "out.sfx", "f"}, "unknown option --bogus"},
        {{"-z", "out.sfx", "f"}, "unknown option -z"},
        {{"out.sfx", "f", "-m"}, "option -m needs a value"},
        {{"-m", "4", "out.sfx", "f"}, "method must be 0, 1, 2 or 3, not '4'"},
        {{"-j", "0", "out.sfx", "f"}, "jobs must be a number from 1 to 256, not '0'"},
        {{"--jobs=many", "out.sfx", "f"}, "jobs must be a number from 1 to 256, not 'many'"},
        {{"--host-os", "256", "out.sfx", "f"}, "host OS must be a number from 0 to 255, not '256'"},
        {{"-c", "a", "--comment-file", "f", "out.sfx", "f"},
         "give --comment or --comment-file, not both"},
        {{"-g", "a", "--password-file", "f", "out.sfx", "f"},
         "give only one of --password, --password-file, --password-prompt"},
        {{"--command", "a\nb", "out.sfx", "f"},
         "the built-in command line must be one line of text"},
        {{"-s", "", "out.sfx", "f"}, "the signature text is empty"},
        {{"--restub", "f", "in"}, "--restub takes IN and OUT"},
    };
    for (const Case &c : cases) {
        RunResult r = pack(c.args);
        EXPECT_EQ(r.err, "kovpack: " + c.message + "\n" + hint);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_FALSE(file_exists_on_disk(dir.file("out.sfx")));
    }
}

// Every refused run leaves an existing output as it was and no temporary file behind.
TEST_F(PackCli, LimitsAndErrorsWriteNothing)
{
    // The directory path is 2 + 200 + 1 + 200 + 1 + 100 = 504 characters and still fits in the
    // limit of 511. With the slash and 20 more, the file's name has 525, so the file is what gets
    // refused. The path is split because common file systems allow at most 255 bytes for one
    // component.
    std::string long_dir =
        "n/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(100, 'c');
    std::string long_name = long_dir + "/" + std::string(20, 'd');
    // Stored names have backslashes between their parts, and the message quotes the stored form,
    // not the path on disk.
    std::string stored_long = long_name;
    for (char &ch : stored_long)
        if (ch == '/')
            ch = '\\';
    // A null setup means that the case needs no more than in.txt and the old out.sfx, which the
    // loop below makes. A case that leaves env out gets an empty list. The setups take the fixture
    // as a parameter and work through its public helpers.
    struct Case {
        const char *label;
        std::function<void(PackCli &)> setup;
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> env;
    };
    // The limits are tried just past their edge: 77 characters for a signature of 76, and 81 for a
    // command line of 80. The comment has 2047 characters and is refused all the same, since a
    // newline is stored behind it, as OptionsReachTheHeaders shows, which makes 2048.
    const Case cases[] = {
        {"missing input",
         nullptr,
         {"out.sfx", "missing"},
         "cannot read missing: No such file or directory"},
        {"dangling link in a tree",
         [](PackCli &t) {
             // Links are followed, so one that points nowhere is an input that cannot be read,
             // even when it is met while walking a directory and not named by the user.
             t.mkdir_p("tree");
             symlink("nowhere", t.dir.file("tree/link").c_str());
         },
         {"out.sfx", "tree"},
         "cannot read tree/link: No such file or directory"},
        {"file of 2 GiB",
         [](PackCli &t) {
             // truncate makes a sparse file, so the test needs no 2 GiB of disk. 0x80000000 is
             // 2147483648, one more than the largest signed 32-bit number.
             t.put("big", "");
             ASSERT_EQ(truncate(t.dir.file("big").c_str(), 0x80000000LL), 0);
         },
         {"out.sfx", "big"},
         "file is 2 GiB or larger, more than the format holds: big"},
        {"stored data of 2 GiB, refused before any is read",
         [](PackCli &t) {
             // Each file is 1 GiB and passes the limit for a single file; only the sum, 2147483648
             // bytes, is too much. With -m0 the stored size equals the input size, so it is known
             // before any data is read.
             for (const char *n : {"h1", "h2"}) {
                 t.put(n, "");
                 ASSERT_EQ(truncate(t.dir.file(n).c_str(), 0x40000000LL), 0);
             }
         },
         {"-m0", "out.sfx", "h1", "h2"},
         "the self-extractor would be 2 GiB or larger: 2147483648 bytes of stored data"},
        {"name over 511 characters",
         [&](PackCli &t) {
             // The lambda captures long_dir and long_name by reference, which holds because the
             // loop that calls it runs in this same function.
             t.mkdir_p(long_dir);
             t.put(long_name, "x");
         },
         {"out.sfx", "n"},
         "name is longer than 511 characters: " + stored_long},
        {"comment over 2047 characters",
         nullptr,
         {"-c", std::string(2047, 'c'), "out.sfx", "in.txt"},
         "archive comment is longer than 2047 characters"},
        {"signature over 76 characters",
         nullptr,
         {"-s", std::string(77, 's'), "out.sfx", "in.txt"},
         "the signature text is 77 characters long; at most 76 fit in the envelope"},
        {"command line over 80 characters",
         nullptr,
         {"--command", std::string(81, 'y'), "out.sfx", "in.txt"},
         "the built-in command line is 81 characters long; the self-extractor reads at most 80"},
        {"bad switch in the command line",
         nullptr,
         {"--command", "-Q", "out.sfx", "in.txt"},
         "the built-in command line has the bad switch Q; the self-extractor stops with \"Bad "
         "switch or command: Q\""},
        {"bad switch behind good ones",
         nullptr,
         {"--command", "-y out/ -xi -m9", "out.sfx", "in.txt"},
         "the built-in command line has the bad switch 9; the self-extractor stops with \"Bad "
         "switch or command: 9\""},
        {"switch g without a password",
         nullptr,
         {"--command", "-yg", "out.sfx", "in.txt"},
         "the built-in command line gives switch g without a password; the self-extractor stops "
         "with \"Password missing\""},
        {"missing stub",
         nullptr,
         {"--stub", "nostub", "out.sfx", "in.txt"},
         "stub: cannot read nostub: No such file or directory"},
        {"stub that is a directory",
         [](PackCli &t) { t.mkdir_p("sdir"); },
         {"--stub", "sdir", "out.sfx", "in.txt"},
         "stub: cannot read sdir: Is a directory"},
        {"stub that is no executable",
         nullptr,
         {"--stub", "in.txt", "out.sfx", "in.txt"},
         "stub in.txt is neither an ELF nor a DOS (MZ) executable"},
        {"DOS stub of 30000 bytes",
         [](PackCli &t) { t.put("big.exe", mz_stub(30000, 30000)); },
         {"--stub", "big.exe", "out.sfx", "in.txt"},
         "DOS stub big.exe is 30000 bytes long; an archive is found only behind a stub under "
         "30000 bytes"},
        {"DOS stub shorter than its header",
         [](PackCli &t) { t.put("short.exe", mz_stub(1000, 600)); },
         {"--stub", "short.exe", "out.sfx", "in.txt"},
         "stub short.exe is shorter than its header says (600 of 1000 bytes)"},
        {"ELF stub without usable headers",
         [](PackCli &t) {
             // The literal is split after \x7F because a hex escape takes in every hex digit that
             // follows, and E is one. The length 4 leaves out the closing NUL. With 60 zero bytes
             // the file has 64 bytes, the size of a 64-bit ELF header, but nothing usable behind
             // the magic.
             t.put("bad.elf", std::string("\x7F"
                                          "ELF",
                                          4) +
                                  std::string(60, '\0'));
         },
         {"--stub", "bad.elf", "out.sfx", "in.txt"},
         "stub bad.elf is an ELF file whose headers cannot be read"},
        {"output in a missing directory",
         nullptr,
         {"nodir/out.sfx", "in.txt"},
         "cannot write nodir/out.sfx: No such file or directory"},
        {"output is a directory",
         [](PackCli &t) { t.mkdir_p("adir"); },
         {"adir", "in.txt"},
         "cannot write adir: it is a directory"},
        {"backslash in a name",
         [](PackCli &t) { t.put("a\\b", "x"); },
         {"out.sfx", "a\\b"},
         "cannot store a name with a backslash: a\\b"},
        {"two inputs with one stored name",
         [](PackCli &t) {
             // An input is stored under the last part of its path, so d1/x and d2/x both become x.
             // On extraction one would overwrite the other.
             t.mkdir_p("d1");
             t.mkdir_p("d2");
             t.put("d1/x", "1");
             t.put("d2/x", "2");
         },
         {"out.sfx", "d1/x", "d2/x"},
         "two inputs give the same stored name: x"},
        {"output named as an input",
         nullptr,
         {"out.sfx", "in.txt", "out.sfx"},
         "the output is also an input: out.sfx"},
        {"empty password file",
         [](PackCli &t) { t.put("pw", "\n"); },
         {"--password-file", "pw", "out.sfx", "in.txt"},
         "the password is empty"},
        {"malformed SOURCE_DATE_EPOCH",
         nullptr,
         {"out.sfx", "in.txt"},
         "SOURCE_DATE_EPOCH is not a number of seconds",
         {"SOURCE_DATE_EPOCH=yesterday"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir fresh;
        // The helpers all go through dir.path, so swapping the strings moves them to the new
        // directory. The second swap below must come before fresh goes out of scope, so that each
        // TempDir ends with its own path again.
        dir.path.swap(fresh.path); // each case in a directory of its own
        put("in.txt", "input\n");
        // Stands for the result of an earlier run. Reading it back below shows that a refused run
        // neither truncated nor replaced it.
        put("out.sfx", "OLD");
        if (c.setup)
            c.setup(*this);
        RunResult r = pack(c.args, c.env);
        EXPECT_EQ(r.err, "kovpack: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(read_file(dir.file("out.sfx")), "OLD");
        EXPECT_EQ(leftovers(), std::vector<std::string>());
        dir.path.swap(fresh.path);
    }
}

// A tree as the headers store it and as kovsfx lists and tests it.
TEST_F(PackCli, TreeIsStoredAndRuns)
{
    mkdir_p("t2/d/empty");
    put("t2/d/notes.txt", "some text\r\n");
    // The length is given because a plain literal would end at the NUL. With --auto-text that byte
    // makes the entry binary, B in the listing below, while notes.txt becomes text, T.
    put("t2/bin.dat", std::string("a\0b", 3));
    // Without write permission the entry gets the DOS read-only attribute, shown as A--R in the
    // listing; notes.txt has A--W.
    chmod(dir.file("t2/bin.dat").c_str(), 0444);
    // Adding entries to a directory changes its modification time, so the directories get the
    // fixed time back once the whole tree is there.
    set_time("t2/d/empty");
    set_time("t2/d");
    set_time("t2");
    // MS-DOS entries with DOS attributes (the native stub's default is UNIX, with modes).
    RunResult r = pack(
        {"-m0", "--host-os", "0", "--auto-text", "-g", "Zq7#kLm", "-c", "Welcome", "x.sfx", "t2"},
        {epoch_env});
    EXPECT_EQ(r.err, "");
    // kovpack counts files and directories apart, 2 and 3, while the self-extractor counts all
    // entries together and reports 5 files.
    EXPECT_EQ(r.out, "x.sfx: 2 files, 3 directories, " + size_of("x.sfx") + " bytes\n");
    EXPECT_EQ(r.code, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("x.sfx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u); // native stub: executable
    // The password must not be found as plain text anywhere in the file.
    EXPECT_EQ(read_file(dir.file("x.sfx")).find("Zq7#kLm"), std::string::npos);

    RunResult list = run_sfx("x.sfx", {"-v"});
    // Entries come in order of name, each directory before its contents. All are stored, so the
    // compressed size equals the original one and the ratio is 1.000; the totals are 3 + 11 = 14
    // bytes. The comment given with -c is shown above the table.
    EXPECT_EQ(list.out, processing("./x.sfx") +
                            "Archive date      : 2009-05-12 10:20:30\n"
                            "Welcome\n"
                            "Pathname/Comment\n"
                            "Rev/Host OS    Original Compressed Ratio DateTime modified CRC-32 "
                            "  Attr TPMG\n"
                            "------------ ---------- ---------- ----- ----------------- -------- "
                            "---- ----\n"
                            "001) t2          \n"
                            "011 MS-DOS            0          0 0.000 09-05-12 10:20:30 00000000 "
                            "---W D 0 \n"
                            "002) t2\\bin.dat  \n"
                            "011 MS-DOS            3          3 1.000 09-05-12 10:20:30 15E87871 "
                            "A--R B+0G\n"
                            "003) t2\\d        \n"
                            "011 MS-DOS            0          0 0.000 09-05-12 10:20:30 00000000 "
                            "---W D+0 \n"
                            "004) t2\\d\\empty  \n"
                            "011 MS-DOS            0          0 0.000 09-05-12 10:20:30 00000000 "
                            "---W D+0 \n"
                            "005) t2\\d\\notes.txt\n"
                            "011 MS-DOS           11         11 1.000 09-05-12 10:20:30 BF584315 "
                            "A--W T+0G\n"
                            "------------ ---------- ---------- -----\n"
                            "     5 files         14         14 1.000\n");
    EXPECT_EQ(list.code, 0);

    // With -i the output has no running percentages, so the text to expect stays simple.
    // WindowsStubOfAnySize runs without it and shows them.
    RunResult test = run_sfx("x.sfx", {"-t", "-i", "-gZq7#kLm"});
    EXPECT_EQ(test.out, processing("./x.sfx") + "Archive date      : 2009-05-12 10:20:30\n"
                                                "Welcome\n"
                                                "Testing t2, OK   \n"
                                                "Testing t2\\bin.dat, OK   \n"
                                                "Testing t2\\d, OK   \n"
                                                "Testing t2\\d\\empty, OK   \n"
                                                "Testing t2\\d\\notes.txt, OK   \n"
                                                "     5 file(s)\n");
    EXPECT_EQ(test.code, 0);

    // The password differs in its first letter only. A wrong password is not reported as such: the
    // data comes out wrong and fails its check. The pattern *.dat limits the run to one entry and
    // so to one error.
    RunResult wrong = run_sfx("x.sfx", {"-t", "-i", "-gYq7#kLm", "*.dat"});
    EXPECT_EQ(wrong.out, processing("./x.sfx") + "Archive date      : 2009-05-12 10:20:30\n"
                                                 "Welcome\n"
                                                 "Testing t2\\bin.dat, Data error!\n"
                                                 "     1 file(s)\n"
                                                 "\nFound     1 error(s)!\n");
    EXPECT_EQ(wrong.code, 1);
}

TEST_F(PackCli, CompressedEntriesTestAndExtractExactly)
{
    mkdir_p("src");
    std::string text, noise;
    // The lines repeat after 977 numbers, so the text shrinks to well under a quarter, which the
    // check of the compressed size relies on.
    for (int i = 0; i < 8000; i++)
        text += "line " + std::to_string(i % 977) + "\n";
    // A simple generator with a fixed seed gives the same bytes on each run. Unsigned arithmetic
    // wraps at 32 bits by definition, and the top byte is taken because the low bits of such a
    // generator repeat after a short period.
    uint32_t x = 12345;
    for (int i = 0; i < 30000; i++) {
        x = x * 1103515245u + 12345u;
        noise.push_back((char)(x >> 24));
    }
    put("src/text.txt", text);
    put("src/noise.bin", noise);
    for (const char *m : {"1", "2", "3"}) {
        SCOPED_TRACE(m);
        RunResult r = pack({"-q", "-m", m, "-g", "pw", "x.sfx", "src"});
        EXPECT_EQ(r.out + r.err, "");
        ASSERT_EQ(r.code, 0);
        std::vector<ScannedHeader> h = headers("x.sfx");
        // The main header, src, src\noise.bin and src\text.txt, in that order. This must be an
        // ASSERT, since the lines below index the list.
        ASSERT_EQ(h.size(), 4u);
        EXPECT_EQ(h[2].fields.method, 0); // noise does not shrink: stored
        // Turns the digit of the option into its number: '3' - '0' is 3.
        EXPECT_EQ(h[3].fields.method, m[0] - '0');
        EXPECT_LT(h[3].fields.compressed_size, (int32_t)text.size() / 4);

        TempDir target;
        RunResult e = run_sfx("x.sfx", {"-y", "-i", "-gpw", target.path + "/"});
        EXPECT_EQ(e.code, 0) << e.out;
        EXPECT_EQ(read_file(target.file("src/text.txt")), text);
        EXPECT_EQ(read_file(target.file("src/noise.bin")), noise);
    }
}

TEST_F(PackCli, OptionsReachTheHeaders)
{
    mkdir_p("in/sub");
    mkdir_p("in/keep");
    // a.cfg and b.bin have the same contents, so only the --text pattern can explain why one is
    // stored as text and the other as binary.
    put("in/a.cfg", "k=v\n");
    put("in/b.bin", "k=v\n");
    put("in/c.o", "obj");
    put("in/sub/d.txt", "d");
    put("in/keep/e.txt", "e");
    RunResult r = pack({"-m0", "--text", "*.cfg", "--exclude", "*.o", "--exclude", "sub",
                        "--host-os", "11", "--command", "-y -i", "-c", "Hello", "x.sfx", "in"},
                       {epoch_env});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<ScannedHeader> h = headers("x.sfx");
    std::vector<std::string> names;
    // Starts at 1 to pass over the main header, which carries the archive's own name. Neither c.o
    // nor anything of sub may appear: excluding a directory drops its contents too.
    for (size_t i = 1; i < h.size(); i++)
        names.push_back(h[i].fields.name);
    EXPECT_EQ(names, (std::vector<std::string>{"in", "in\\a.cfg", "in\\b.bin", "in\\keep",
                                               "in\\keep\\e.txt"}));
    // The built-in command line has no field of its own. It is the first line of the archive
    // comment, marked by two closing parentheses, and the user's comment follows on the next line.
    EXPECT_EQ(h[0].fields.comment, "))-y -i\nHello\n");
    EXPECT_EQ(h[0].fields.name, "x.sfx");
    EXPECT_EQ(h[0].fields.file_type, KOV_TYPE_MAIN);
    // The epoch as a DOS time. The upper half, 0x3AAC, is the date: 29 years after 1980, month 5,
    // day 12. The lower half, 0x528F, is 10 hours, 20 minutes and 15 steps of two seconds, so
    // 10:20:30.
    EXPECT_EQ(h[0].fields.modified_time, 0x3AAC528Fu);
    EXPECT_EQ(h[2].fields.file_type, KOV_TYPE_TEXT);
    EXPECT_EQ(h[3].fields.file_type, KOV_TYPE_BINARY);
    EXPECT_EQ(h[1].fields.file_type, KOV_TYPE_DIRECTORY);
    EXPECT_EQ(h[1].fields.access_mode, DOS_ATTR_DIRECTORY);
    for (const ScannedHeader &s : h)
        EXPECT_EQ(s.fields.host_os, 11);

    // The built-in command line runs the archive without a question.
    RunResult run = run_sfx("x.sfx", {}, {"KOVSFX_DOS_VERSION=7.10"});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(read_file(dir.file("in/keep/e.txt")), "e");
}

// Words that only look like bad switches are what the stub takes them for: stored as given.
TEST_F(PackCli, CommandLinesTheStubTakesAreStored)
{
    put("in.txt", "input\n");
    // Q alone is refused as a bad switch, as LimitsAndErrorsWriteNothing shows. Here it stands
    // behind another switch character than the first word has, behind "--", inside the value of -g
    // and behind -!, and a check that refused any Q or 9 would fail.
    for (const char *line : {"-y /Q", "/y -Q", "-y -- -Q", "-y -gQ9", "-y -!sh -c 'Q 9'"}) {
        SCOPED_TRACE(line);
        RunResult r = pack({"-q", "--command", line, "x.sfx", "in.txt"});
        ASSERT_EQ(r.code, 0) << r.err;
        // Without -c the comment is just the marked command line and its newline.
        EXPECT_EQ(headers("x.sfx")[0].fields.comment, std::string("))") + line + "\n");
    }
}

TEST_F(PackCli, DualNames)
{
    mkdir_p("t3/Program Files");
    put("t3/Program Files/Long Name.text", "1");
    // This real name already takes the alias that "Program Files" would get first, so the
    // directory has to become PROGRA~2.
    put("t3/PROGRA~1", "2");
    put("t3/readme.txt", "3");
    RunResult r = pack({"-m0", "--dual-names", "-v", "y.sfx", "t3"});
    // PROGRA~1 comes before Program Files because upper-case letters sort before lower-case ones.
    // In the alias of "Long Name.text" the space is dropped, the name is cut to six characters
    // plus ~1, and the extension to three, which gives LONGNA~1.TEX.
    EXPECT_EQ(r.out, "  adding t3 (T3) (directory)\n"
                     "  adding t3\\PROGRA~1 (T3\\PROGRA~1) (stored, 1 -> 1 bytes)\n"
                     "  adding t3\\Program Files (T3\\PROGRA~2) (directory)\n"
                     "  adding t3\\Program Files\\Long Name.text (T3\\PROGRA~2\\LONGNA~1.TEX) "
                     "(stored, 1 -> 1 bytes)\n"
                     "  adding t3\\readme.txt (T3\\README.TXT) (stored, 1 -> 1 bytes)\n"
                     "y.sfx: 3 files, 2 directories, " +
                         size_of("y.sfx") + " bytes\n");
    EXPECT_EQ(r.code, 0);
    std::vector<ScannedHeader> h = headers("y.sfx");
    EXPECT_EQ(h[0].fields.flags & KOV_FLAG_DUAL_NAMES, KOV_FLAG_DUAL_NAMES);

    // Long names in use: the long name is extracted; without them, the alias. (Without long
    // names the target would be upper-cased, so each run extracts into its own directory.)
    for (const char *version : {"7.10", "6.3"}) {
        std::string sub = version[0] == '7' ? "LONG" : "SHORT";
        mkdir_p(sub);
        write_file(dir.file(sub + "/y.sfx"), read_file(dir.file("y.sfx")));
        // write_file copies only the contents, so the copy must be made executable before it can
        // run.
        chmod(dir.file(sub + "/y.sfx").c_str(), 0755);
        RunOptions o;
        o.cwd = dir.file(sub);
        o.argv0 = "./y.sfx";
        o.env = {std::string("KOVSFX_DOS_VERSION=") + version};
        RunResult e = run_program(dir.file(sub + "/y.sfx"), {"-y", "-i"}, o);
        EXPECT_EQ(e.code, 0) << e.out;
        EXPECT_EQ(read_file(dir.file(sub + (version[0] == '7' ? "/t3/Program Files/Long Name.text"
                                                              : "/T3/PROGRA~2/LONGNA~1.TEX"))),
                  "1");
        EXPECT_EQ(
            read_file(dir.file(sub + (version[0] == '7' ? "/t3/readme.txt" : "/T3/README.TXT"))),
            "3");
    }
}

TEST_F(PackCli, SameInputsGiveTheSameBytes)
{
    mkdir_p("tree/b");
    put("tree/b/z.txt", "zzz");
    put("tree/a.txt", "aaa");
    put("pw", "secret\n");
    std::vector<std::string> args = {"-q", "--password-file", "pw", "-s", "Us", "x.sfx", "tree"};
    // a.txt has exactly the epoch as its time here. The later, newer time is clamped to the epoch,
    // so both runs store the same value.
    ASSERT_EQ(pack(args, {epoch_env}).code, 0);
    std::string first = read_file(dir.file("x.sfx"));
    sleep(2);                           // past the two-second step of DOS times
    set_time("tree/a.txt", 1900000000); // newer than the epoch: clamped
    ASSERT_EQ(pack(args, {epoch_env}).code, 0);
    // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both binary
    // files.
    EXPECT_TRUE(read_file(dir.file("x.sfx")) == first);

    // Without the epoch, the entry keeps its own time.
    ASSERT_EQ(pack(args).code, 0);
    std::vector<ScannedHeader> h = headers("x.sfx");
    EXPECT_EQ(h[2].fields.name, "tree\\a.txt");
    // Read as a DOS time, 0x6471 is 50 years after 1980, month 3, day 17, and 0x8DD4 is 17 hours,
    // 46 minutes and 20 steps of two seconds.
    EXPECT_EQ(h[2].fields.modified_time, 0x64718DD4u); // 2030-03-17 17:46:40
}

TEST_F(PackCli, SignedArchiveVerifies)
{
    put("a.txt", "signed data");
    RunResult r = pack({"-m0", "-s", "Signed by Us", "s.sfx", "a.txt"}, {epoch_env});
    EXPECT_EQ(r.out, "s.sfx: 1 file, 0 directories, " + size_of("s.sfx") + " bytes, signed\n");
    ASSERT_EQ(r.code, 0);
    std::vector<ScannedHeader> h = headers("s.sfx");
    EXPECT_EQ(h[0].fields.flags & KOV_FLAG_SECURED, KOV_FLAG_SECURED);
    // In the main header of a signed archive this field holds the offset of the envelope from the
    // start of the file. The envelope is the last thing in the file, so offset and envelope size
    // add up to the file size.
    EXPECT_EQ(h[0].fields.file_crc + KOV_ENVELOPE_SIZE, read_file(dir.file("s.sfx")).size());
    RunResult t = run_sfx("s.sfx", {"-t", "-i"});
    EXPECT_EQ(t.out, processing("./s.sfx") +
                         "Archive date      : 2009-05-12 10:20:30\n"
                         "*** Verifying KOV-SECURITY envelope ... Valid envelope!\n"
                         "Testing a.txt, OK   \n"
                         "     1 file(s)\n"
                         "\n*** Valid KOV-SECURITY envelope signature:\n*** Signed by Us\n");
    EXPECT_EQ(t.code, 0);

    std::string longest(76, 'L'); // fills the envelope's text field
    ASSERT_EQ(pack({"-q", "-m0", "-s", longest, "l.sfx", "a.txt"}).code, 0);
    RunResult l = run_sfx("l.sfx", {"-t", "-i"});
    std::string tail = "signature:\n*** " + longest + "\n";
    // Has to stop the test: with a shorter output the unsigned subtraction below would wrap around
    // and substr would throw.
    ASSERT_GT(l.out.size(), tail.size());
    EXPECT_EQ(l.out.substr(l.out.size() - tail.size()), tail);
    EXPECT_EQ(l.code, 0);
}

// Behind a Windows stub the archive is searched below S + 30000, as behind a native one: a
// stub of 40000 bytes works, by kovpack's and by the stub's own reading of the PE headers.
TEST_F(PackCli, WindowsStubOfAnySize)
{
    put("a.txt", "payload\n");
    put("win.exe", sample_pe_stub(40000));
    ASSERT_EQ(pack({"-q", "-m0", "--stub", "win.exe", "w.exe", "a.txt"}, {epoch_env}).code, 0);
    std::string bytes = read_file(dir.file("w.exe"));
    EXPECT_EQ(bytes.compare(0, 40000, read_file(dir.file("win.exe"))), 0);
    // The stub is copied unchanged, and the two bytes that open the main header come 4 bytes
    // behind its end, at offset 40004.
    EXPECT_EQ(bytes.compare(40000 + 4, 2, "\x60\xEA"), 0);
    RunResult r = run_sfx("w.exe", {"-t"});
    EXPECT_EQ(r.out, banner("./w.exe") + "Processing archive: ./w.exe\n"
                                         "Archive date      : 2009-05-12 10:20:30\n"
                                         "Testing a.txt,    0%\b\b\b\b\b 100%\b\b\b\b\b 100%"
                                         "\b\b\b\b\bOK   \n"
                                         "     1 file(s)\n");
    EXPECT_EQ(r.code, 0);
    // Without "PE\0\0" the same file is a DOS stub of (3 - 1) * 512 + 0x90 bytes.
    std::string dos = sample_pe_stub(40000);
    // Overwrites the E of the signature, which starts at 0x80.
    dos[0x81] = 'X';
    put("dos.exe", dos);
    ASSERT_EQ(pack({"-q", "-m0", "--stub", "dos.exe", "d.exe", "a.txt"}, {epoch_env}).code, 0);
    // The size in the DOS header counts now: 2 * 512 + 144 = 1168 = 0x490. The archive therefore
    // starts right behind that size, not behind all 40000 bytes, and stays under the limit of
    // 30000 for DOS stubs.
    EXPECT_EQ(read_file(dir.file("d.exe")).compare(0x490 + 4, 2, "\x60\xEA"), 0);
}

TEST_F(PackCli, RestubMovesTheArchive)
{
    put("a.txt", "payload\n");
    // The first number is the size that the header claims, the second the real length; here they
    // agree, so the stub is accepted.
    put("dos.exe", mz_stub(1000, 1000));
    ASSERT_EQ(pack({"-q", "-m0", "--stub", "dos.exe", "d.exe", "a.txt"}, {epoch_env}).code, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("d.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IXUSR, 0u); // a DOS-format file does not run here

    RunResult r = pack({"--restub", kovsfx_path(), "d.exe", "n.sfx"});
    EXPECT_EQ(r.out, "n.sfx: archive of d.exe behind " + kovsfx_path() + ", " + size_of("n.sfx") +
                         " bytes\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    RunResult dos_list = run_sfx("d.exe", {"-l"});
    RunResult native_list = run_sfx("n.sfx", {"-l"});
    std::string expected = dos_list.out;
    // Both listings name their own file, so the name is exchanged before they are compared. Both
    // names have 7 characters, and the new one does not contain the old one, so the loop ends.
    for (size_t at; (at = expected.find("./d.exe")) != std::string::npos;)
        expected.replace(at, 7, "./n.sfx");
    EXPECT_EQ(native_list.out, expected);
    EXPECT_EQ(native_list.code, 0);
    EXPECT_EQ(dos_list.code, 0);

    // Moving the archive back behind its first stub must give the first file byte for byte, so
    // restubbing keeps times and data as they were, even without the epoch set.
    ASSERT_EQ(pack({"-q", "--restub", "dos.exe", "n.sfx", "d2.exe"}).code, 0);
    EXPECT_EQ(read_file(dir.file("d2.exe")), read_file(dir.file("d.exe")));

    // A signed archive behind another stub: warned about, or signed again.
    ASSERT_EQ(
        pack({"-q", "-m0", "--stub", kovsfx_path(), "-s", "Old", "s.sfx", "a.txt"}, {epoch_env})
            .code,
        0);
    // The main header holds the envelope's offset from the start of the file. A stub of another
    // size shifts the envelope, so the old signature no longer fits. kovpack still writes the file
    // and ends with 0.
    RunResult warned = pack({"-q", "--restub", "dos.exe", "s.sfx", "sd.exe"});
    EXPECT_EQ(warned.err, "kovpack: warning: s.sfx is signed; its security envelope no longer "
                          "holds behind the new stub unless it is signed again with --sign\n");
    EXPECT_EQ(warned.code, 0);
    RunResult same = pack({"-q", "--restub", kovsfx_path(), "s.sfx", "same.sfx"});
    EXPECT_EQ(same.err, ""); // the same stub keeps every position
    ASSERT_EQ(pack({"-q", "--restub", "dos.exe", "-s", "New", "s.sfx", "sd.exe"}).code, 0);
    // Signs again from a file that was itself restubbed and signed, so an old envelope must be
    // replaced properly in both directions for the checks below to pass.
    ASSERT_EQ(pack({"-q", "--restub", kovsfx_path(), "-s", "Back", "sd.exe", "s2.sfx"}).code, 0);
    for (const char *name : {"sd.exe", "s2.sfx"}) {
        RunResult t = run_sfx(name, {"-t", "-i"});
        EXPECT_NE(t.out.find("Valid envelope!\n"), std::string::npos) << t.out;
        EXPECT_EQ(t.code, 0) << name;
    }

    // The bare stub serves as input here: a valid executable with no archive behind it.
    RunResult none = pack({"--restub", "dos.exe", kovsfx_path(), "x.exe"});
    EXPECT_EQ(none.err, "kovpack: " + kovsfx_path() + ": no archive found behind the stub\n");
    EXPECT_EQ(none.code, 1);
    EXPECT_FALSE(file_exists_on_disk(dir.file("x.exe")));
}

// Runs kovpack on a new terminal, answering each prompt in turn; gives back the transcript.
static RunResult pack_on_terminal(const std::string &cwd, const std::vector<std::string> &args,
                                  const std::vector<std::pair<std::string, std::string>> &talk)
{
    RunResult r;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program
    // itself.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return r;
    // ptsname returns a static buffer, so the name is copied. The other side can be opened only
    // after grantpt and unlockpt have succeeded.
    std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // Starts a session without a controlling terminal. Only then does the terminal opened next
        // take that role, so a prompt that goes to the controlling terminal arrives here and not
        // at the one the tests were started from.
        setsid();
        int fd = open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // execv wants pointers to writable strings, hence strdup. Nothing is freed, because the
        // new program replaces this memory.
        std::vector<char *> argv = {strdup("kovpack")};
        for (const std::string &a : args)
            argv.push_back(strdup(a.c_str()));
        argv.push_back(nullptr);
        execv(kovpack_path().c_str(), argv.data());
        // Reached only if execv fails. _exit leaves out the exit handlers and output buffers
        // copied from the test program; 126 and 127 follow the shell's codes.
        _exit(127);
    }
    size_t next = 0;
    while (true) {
        pollfd p = {master, POLLIN, 0};
        // Gives up after 20 seconds without output, so a program that waits for an unforeseen
        // answer does not hold up the reading forever.
        if (poll(&p, 1, 20000) <= 0)
            break;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the program has closed the terminal
        r.out.append(buf, (size_t)n);
        // Compares the end of the whole transcript, not of the last read, so a prompt that arrives
        // in two parts is still recognised. Each prompt is answered once and in the order of talk;
        // with an empty talk the loop only collects output.
        if (next < talk.size() && r.out.size() >= talk[next].first.size() &&
            r.out.compare(r.out.size() - talk[next].first.size(), std::string::npos,
                          talk[next].first) == 0) {
            std::string answer = talk[next++].second;
            if (write(master, answer.data(), answer.size()) < 0)
                break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // Death by a signal becomes 128 plus its number, so it cannot pass for success.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST_F(PackCli, PasswordPromptDoesNotEcho)
{
    put("a.txt", "secret data");
    RunResult r = pack_on_terminal(dir.path, {"-m0", "--password-prompt", "p.sfx", "a.txt"},
                                   {{"Password: ", "Pw3x\n"}, {"Repeat password: ", "Pw3x\n"}});
    // The transcript holds everything the terminal shows, so an echoed Pw3x would appear behind a
    // prompt. Line ends are \r\n because the terminal puts a carriage return before each newline
    // written to it.
    EXPECT_EQ(r.out, "Password: \r\nRepeat password: \r\np.sfx: 1 file, 0 directories, " +
                         size_of("p.sfx") + " bytes\r\n");
    EXPECT_EQ(r.code, 0);
    std::vector<ScannedHeader> h = headers("p.sfx");
    EXPECT_EQ(h[1].fields.flags & KOV_FLAG_GARBLED, KOV_FLAG_GARBLED);
    RunResult t = run_sfx("p.sfx", {"-t", "-i", "-gPw3x"});
    EXPECT_NE(t.out.find("Testing a.txt, OK   \n"), std::string::npos) << t.out;

    // A mismatch is an error with code 1, found before any output file is left. No second chance
    // to type is expected.
    RunResult differ = pack_on_terminal(dir.path, {"--password-prompt", "q.sfx", "a.txt"},
                                        {{"Password: ", "one\n"}, {"Repeat password: ", "two\n"}});
    EXPECT_EQ(differ.out,
              "Password: \r\nRepeat password: \r\nkovpack: the two passwords differ\r\n");
    EXPECT_EQ(differ.code, 1);
    EXPECT_FALSE(file_exists_on_disk(dir.file("q.sfx")));

    RunOptions no_tty; // no terminal at all
    no_tty.cwd = dir.path;
    no_tty.no_stdin = true;
    // Closing stdin alone would not do, since a program can still reach its controlling terminal
    // through /dev/tty. setsid runs it in a session that has none, and -w waits for it and passes
    // on its exit code.
    RunResult none = run_program(
        "/usr/bin/setsid", {"-w", kovpack_path(), "--password-prompt", "q.sfx", "a.txt"}, no_tty);
    EXPECT_EQ(none.err, "kovpack: --password-prompt needs a terminal\n");
    EXPECT_EQ(none.code, 1);
}

TEST_F(PackCli, ProgressBarOnlyOnATerminalForLargeInputs)
{
    put("big.bin", std::string(4 << 20, 'b'));
    put("small", "s");
    RunResult r = pack_on_terminal(dir.path, {"-m0", "x.sfx", "big.bin", "small"}, {});
    std::string pad(43, ' '); // the name column is 50 wide
    // After big.bin 4194304 of 4194305 bytes are done, which rounds down to 99% and 19 of 20
    // marks. A drawn line is 22 + 6 + 50 = 78 columns wide, so 79 spaces wipe it before the
    // summary is printed.
    std::string expected = "\r[....................]   0% big.bin" + pad +
                           "\r[###################.]  99% small" + std::string(45, ' ') + "\r" +
                           std::string(79, ' ') + "\r" + "x.sfx: 2 files, 0 directories, " +
                           size_of("x.sfx") + " bytes\r\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.code, 0);

    // Within an entry of several pieces, the bar moves after each of them.
    put("bigger.bin", std::string(9 * mib, 'c'));
    // With pieces of 4 MiB the bar is drawn at 0, 4 and 8 of 9 MiB: 44% with 8 marks, then 88%
    // with 17, both rounded down. It is wiped at the end without being drawn at 100%.
    RunResult pieces = pack_on_terminal(dir.path, {"-m0", "y.sfx", "bigger.bin"}, {});
    std::string name = "bigger.bin" + std::string(40, ' ');
    EXPECT_EQ(pieces.out,
              "\r[....................]   0% " + name + "\r[########............]  44% " + name +
                  "\r[#################...]  88% " + name + "\r" + std::string(79, ' ') + "\r" +
                  "y.sfx: 1 file, 0 directories, " + size_of("y.sfx") + " bytes\r\n");
    EXPECT_EQ(pieces.code, 0);

    RunResult quiet = pack_on_terminal(dir.path, {"-q", "-m0", "x.sfx", "big.bin"}, {});
    EXPECT_EQ(quiet.out, "");
    // Without a terminal there is no bar, even for an input large enough to get one.
    RunResult piped = pack({"-m0", "x.sfx", "big.bin"});
    EXPECT_EQ(piped.err, "");
}

// Large entries are compressed in pieces of 4 MiB on several threads: the file is the same for
// every thread count, its pieces form one stream each, and the envelope over it all holds.
TEST_F(PackCli, ThreadsGiveTheSameSignedFile)
{
    mkdir_p("big/docs");
    put("big/docs/manual.txt", sample_words(8 * mib + 1000, 1)); // three pieces
    put("big/docs/short.txt", "a short one\n");
    put("big/log.txt", sample_words(4 * mib + 1, 2));     // a piece and one byte
    put("big/noise.bin", sample_noise(4 * mib + 100, 3)); // does not shrink: stored
    put("big/empty", "");
    set_time("big/docs");
    set_time("big");
    std::string first;
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        RunResult r = pack({"-m3", "-j", jobs, "-s", "Big and signed", "-g", "pw", "x.sfx", "big"},
                           {epoch_env});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "x.sfx: 5 files, 2 directories, " + size_of("x.sfx") + " bytes, signed\n");
        ASSERT_EQ(r.code, 0);
        std::string made = read_file(dir.file("x.sfx"));
        // The first pass, with one thread, gives the reference that the second is compared with.
        if (first.empty())
            first = made;
        else
            EXPECT_TRUE(made == first) << "the file differs from the one made with -j 1";
    }
    std::vector<ScannedHeader> h = headers("x.sfx");
    // The main header, 2 directories and 5 files. In order of name manual.txt comes to index 3 and
    // noise.bin, the last, to 7.
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h[3].fields.name, "big\\docs\\manual.txt");
    EXPECT_EQ(h[3].fields.method, 3);
    EXPECT_EQ(h[7].fields.name, "big\\noise.bin");
    EXPECT_EQ(h[7].fields.method, 0);

    RunResult t = run_sfx("x.sfx", {"-t", "-i", "-gpw"});
    EXPECT_EQ(t.out, processing("./x.sfx") +
                         "Archive date      : 2009-05-12 10:20:30\n"
                         "*** Verifying KOV-SECURITY envelope ... Valid envelope!\n"
                         "Testing big, OK   \n"
                         "Testing big\\docs, OK   \n"
                         "Testing big\\docs\\manual.txt, OK   \n"
                         "Testing big\\docs\\short.txt, OK   \n"
                         "Testing big\\empty, OK   \n"
                         "Testing big\\log.txt, OK   \n"
                         "Testing big\\noise.bin, OK   \n"
                         "     7 file(s)\n"
                         "\n*** Valid KOV-SECURITY envelope signature:\n"
                         "*** Big and signed\n");
    EXPECT_EQ(t.code, 0);
}

// An input that cannot be read once earlier entries are written still leaves nothing behind.
TEST_F(PackCli, FailureAfterWrittenEntriesLeavesNothing)
{
    chmod(dir.path.c_str(), 0777); // the run below may be one of user nobody
    mkdir_p("t");
    chmod(dir.file("t").c_str(), 0777);
    // Sorts before b.txt, so its 5 MiB are handled before the unreadable file is reached.
    put("t/a.bin", sample_words(5 * mib, 4));
    put("t/b.txt", "locked away\n");
    chmod(dir.file("t/b.txt").c_str(), 0);
    put("out.sfx", "OLD");
    // Anyone may write the old output, so it stays as it was because kovpack leaves it alone and
    // not because of its permissions.
    chmod(dir.file("out.sfx").c_str(), 0666);
    RunOptions o;
    o.cwd = dir.path;
    // Root may read a file even with mode 0, so under root the expected failure would not happen
    // without the change of user.
    o.as_nobody = true;
    RunResult r = run_program(kovpack_path(), {"-m0", "out.sfx", "t"}, o);
    EXPECT_EQ(r.err, "kovpack: cannot read t/b.txt: Permission denied\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir.file("out.sfx")), "OLD");
    EXPECT_EQ(leftovers(), std::vector<std::string>());
}
