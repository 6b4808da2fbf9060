// Extraction end to end: questions, directories, the existing-target policies, what is
// restored on disk, failed opens, and stored names that would leave the target directory.
#include "tests/e2e/output_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

// Entries get one of these stamps and are compared with a file on disk dated target_time. DOS
// times count in steps of two seconds, so the stamps in these tests use even seconds; an odd one
// could not come back exactly.
const uint32_t older = kovpack::dos_time(2019, 1, 1, 8, 0, 0);
const uint32_t target_time = kovpack::dos_time(2020, 6, 1, 12, 0, 0);
const uint32_t newer = kovpack::dos_time(2021, 1, 1, 8, 0, 0);

TEST(OutputExtract, DefaultRunAsksToContinueAndOnceForDirectories)
{
    TempDir dir;
    EntrySpec text = stored_entry("DOCS\\SUB\\A.TXT", "hello\n");
    text.file_type = 1;
    // The length is given because the data starts with a zero byte; built from the literal alone,
    // the string would be empty.
    write_sfx(dir, {text, stored_entry("DOCS\\SUB\\B.BIN", std::string("\0\1\2", 3)),
                    stored_entry("C.BIN", "c")});
    RunOptions opts;
    // There is one answer for the start and one for DOCS\SUB. The second file in that directory
    // must not ask again, and the file at the top level has nothing to ask.
    opts.input = "y\ny\n";
    RunResult r = run_sfx(dir, "x.sfx", {}, opts);
    EXPECT_EQ(r.out, sfx_prologue() + "\nContinue extraction? " +
                         "DOCS\\SUB\\A.TXT, Create this directory? " +
                         "Extracting DOCS\\SUB\\A.TXT, " + stored_progress(6) + "OK   \n" +
                         "Extracting DOCS\\SUB\\B.BIN, " + stored_progress(3) + "OK   \n" +
                         "Extracting C.BIN, " + stored_progress(1) + "OK   \n" + files_line(3));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir.file("DOCS/SUB/A.TXT")), "hello\n");
    EXPECT_EQ(read_file(dir.file("DOCS/SUB/B.BIN")), std::string("\0\1\2", 3));
    EXPECT_EQ(read_file(dir.file("C.BIN")), "c");
}

TEST(OutputExtract, SwitchesMakeDirectoriesWithoutAsking)
{
    // -m answers the directory question alone, so the run still asks whether to continue; -y
    // answers both. In the second case the input is empty, so an unexpected question would have no
    // answer to read.
    struct Case {
        std::vector<std::string> args;
        std::string input, asked;
    } cases[] = {
        {{"-m", "-i"}, "y\n", "\nContinue extraction? "},
        {{"-y", "-i"}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        write_sfx(dir, {stored_entry("A\\B\\C.TXT", "abc")});
        RunOptions opts;
        opts.input = c.input;
        RunResult r = run_sfx(dir, "x.sfx", c.args, opts);
        EXPECT_EQ(r.out,
                  sfx_prologue() + c.asked + "Extracting A\\B\\C.TXT, OK   \n" + files_line(1));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(read_file(dir.file("A/B/C.TXT")), "abc");
    }
}

TEST(OutputExtract, DirectoryEntries)
{
    TempDir dir;
    // A directory entry is marked by file_type 3 and carries no data. The three runs below share
    // one target directory and build on each other: the first must leave nothing, the second makes
    // the directory and the third finds it.
    EntrySpec d;
    d.name = "TOP\\EMPTY";
    d.file_type = 3;
    d.modified_time = target_time;
    d.access_mode = 0x10;
    write_sfx(dir, {d});

    // Refused: still reported as extracted, since no file is opened for a directory.
    RunOptions no;
    no.input = "n\n";
    // -w drops the question whether to continue and leaves the others in place, so the single "n"
    // goes to the directory question.
    RunResult r = run_sfx(dir, "x.sfx", {"-w"}, no);
    EXPECT_EQ(r.out, sfx_prologue() + "TOP\\EMPTY, Create this directory? " +
                         "Extracting TOP\\EMPTY, OK   \n" + files_line(1));
    EXPECT_EQ(r.code, 0);
    // Not even the upper level TOP may be left after a refusal. If it were, the next run would no
    // longer show that the whole path is made.
    EXPECT_FALSE(file_exists_on_disk(dir.file("TOP")));

    // The whole path is made, the last level too.
    r = run_sfx(dir, "x.sfx", {"-y"});
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting TOP\\EMPTY, OK   \n" + files_line(1));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(S_ISDIR(stat_of(dir.file("TOP/EMPTY")).st_mode));

    // Present now: a directory's stamp cannot be read, so it counts as older.
    RunOptions yes;
    yes.input = "y\n";
    r = run_sfx(dir, "x.sfx", {"-w"}, yes);
    EXPECT_EQ(r.out, sfx_prologue() + pad12("TOP\\EMPTY") + " exists, Overwrite? " +
                         "Extracting TOP\\EMPTY, OK   \n" + files_line(1));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(S_ISDIR(stat_of(dir.file("TOP/EMPTY")).st_mode));
}

TEST(OutputExtract, PathComponentThatIsAFile)
{
    TempDir dir;
    write_sfx(dir, {stored_entry("DOCS\\A.TXT", "a")});
    // The file takes the name that the entry needs for its directory.
    write_file(dir.file("DOCS"), "a plain file");
    RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i"});
    // Both the failed directory and the failed open are reported, but they count as one error, and
    // the plain file must come through unchanged.
    EXPECT_EQ(r.out, sfx_prologue() + "Can't make directory DOCS\\A.TXT\n" +
                         "Can't open DOCS\\A.TXT\nSkipped DOCS\\A.TXT\n" + files_line(0) +
                         errors_end(1));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(dir.file("DOCS")), "a plain file");
}

TEST(OutputExtract, ExistingTargetPolicies)
{
    // This is the age of the entry against the file on disk, not the age of the file. NEWER gives
    // the entry its 2021 stamp against a 2020 file; ABSENT means that no file is put there.
    enum Stamp { OLDER, EQUAL, NEWER, ABSENT };
    const std::string ext = "Extracting A.TXT, OK   \n";
    const std::string a = pad12("A.TXT");
    // The checks show an order. -n skips an existing file without comparing stamps. -u and -f skip
    // an entry that is not newer, and -f also skips one with no target; this comes before -y or -o
    // can agree, as in "-f skips an older entry". What remains is overwritten with -o or -y and
    // asked about otherwise. -c switches off the comparison of -u and -f.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        Stamp entry;
        std::string input, middle; // middle: the text between the prologue and the end
        // Says which contents the file must have afterwards: "new" from the entry or "old
        // contents" from before the run.
        bool overwritten;
        // A skipped entry still ends with 0. Quit is the one answer that gives 1, and its expected
        // text stops at the question, without a file count.
        int code;
    } cases[] = {
        {"-o overwrites an older target", {"-o"}, NEWER, "", ext + files_line(1), true, 0},
        {"-o overwrites a newer target", {"-o"}, OLDER, "", ext + files_line(1), true, 0},
        {"-y overwrites", {"-y"}, OLDER, "", ext + files_line(1), true, 0},
        {"asked, Yes", {}, NEWER, "y\n", a + " exists, Overwrite? " + ext + files_line(1), true, 0},
        {"asked, No",
         {},
         NEWER,
         "n\n",
         a + " exists, Overwrite? Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"asked about a newer target, Quit",
         {},
         OLDER,
         "q\n",
         a + " is same or newer, Overwrite? ",
         false,
         1},
        {"asked about a target of the same time",
         {},
         EQUAL,
         "yes\n",
         a + " is same or newer, Overwrite? " + ext + files_line(1),
         true,
         0},
        {"-n skips whatever the stamps",
         {"-n"},
         NEWER,
         "",
         a + " exists, Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"-n wins over -o",
         {"-n", "-o"},
         NEWER,
         "",
         a + " exists, Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"-u skips an entry that is not newer",
         {"-u"},
         EQUAL,
         "",
         a + " is same or newer, Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"-u still asks for a newer entry",
         {"-u"},
         NEWER,
         "y\n",
         a + " exists, Overwrite? " + ext + files_line(1),
         true,
         0},
        {"-u -y takes a newer entry", {"-u", "-y"}, NEWER, "", ext + files_line(1), true, 0},
        {"-f skips an older entry",
         {"-f", "-y"},
         OLDER,
         "",
         a + " is same or newer, Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"-f -o freshens with a newer entry",
         {"-f", "-o"},
         NEWER,
         "",
         ext + files_line(1),
         true,
         0},
        {"-f skips an absent target",
         {"-f", "-y"},
         ABSENT,
         "",
         a + " does not exist, Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"-c -u no longer compares, so it asks",
         {"-c", "-u"},
         OLDER,
         "n\n",
         a + " is same or newer, Overwrite? Skipped A.TXT\n" + files_line(0),
         false,
         0},
        {"-c -f -o overwrites an older entry",
         {"-c", "-f", "-o"},
         OLDER,
         "",
         ext + files_line(1),
         true,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // EQUAL and ABSENT both take target_time; for ABSENT the stamp has nothing to be compared
        // with.
        uint32_t stamp = c.entry == OLDER ? older : c.entry == NEWER ? newer : target_time;
        write_sfx(dir, {stored_entry("A.TXT", "new\n", stamp)});
        if (c.entry != ABSENT) {
            write_file(dir.file("A.TXT"), "old contents\n");
            struct timespec times[2];
            // times[0] is the access time and times[1] the modification time. With the nanoseconds
            // at zero the file matches an EQUAL entry exactly instead of being a fraction newer.
            times[0].tv_sec = times[1].tv_sec = local_seconds(2020, 6, 1, 12, 0, 0);
            times[0].tv_nsec = times[1].tv_nsec = 0;
            ASSERT_EQ(utimensat(AT_FDCWD, dir.file("A.TXT").c_str(), times, 0), 0);
        }
        std::vector<std::string> args = c.args;
        // -w drops the question at the start, so the answers in input go to the overwrite
        // question. -i drops the progress text, which keeps middle short.
        args.push_back("-w");
        args.push_back("-i");
        RunOptions opts;
        opts.input = c.input;
        RunResult r = run_sfx(dir, "x.sfx", args, opts);
        EXPECT_EQ(r.out, sfx_prologue() + c.middle);
        EXPECT_EQ(r.code, c.code);
        if (c.entry == ABSENT) {
            EXPECT_FALSE(file_exists_on_disk(dir.file("A.TXT")));
        } else {
            // The contents are compared as well as the messages, since a run could report one
            // thing and do another.
            EXPECT_EQ(read_file(dir.file("A.TXT")), c.overwritten ? "new\n" : "old contents\n");
        }
    }
}

TEST(OutputExtract, FreshenCreatesNoDirectory)
{
    TempDir dir;
    write_sfx(dir, {stored_entry("NEW\\A.TXT", "a")});
    // -y would agree to a new directory, so the missing target must be noticed before any part of
    // its path is made.
    RunResult r = run_sfx(dir, "x.sfx", {"-f", "-y", "-i"});
    EXPECT_EQ(r.out, sfx_prologue() + pad12("NEW\\A.TXT") +
                         " does not exist, Skipped NEW\\A.TXT\n" + files_line(0));
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(file_exists_on_disk(dir.file("NEW")));
}

TEST(OutputExtract, RestoresBytesStampsAndAttributes)
{
    // 200 rounds of the 256 byte values make 51,200 bytes, so zero bytes, line ends and control
    // characters all have to come through unchanged.
    std::string all;
    for (int i = 0; i < 200; i++)
        for (int b = 0; b < 256; b++)
            all += (char)b;
    EntrySpec binary = stored_entry("BIN\\ALL.BIN", all, kovpack::dos_time(2015, 3, 4, 5, 6, 8));
    // One line ends in CR LF, one in LF and the last in nothing. Although the entry is marked as
    // text, its line ends must not be converted.
    EntrySpec text = stored_entry("TEXT.TXT", "line one\r\nline two\nno line end",
                                  kovpack::dos_time(2016, 7, 8, 9, 10, 12));
    text.file_type = 1;
    EntrySpec ro = stored_entry("RO.TXT", "locked\n", kovpack::dos_time(2001, 2, 3, 4, 5, 6));
    ro.access_mode = 0x21;
    EntrySpec hidden = stored_entry("HIDDEN.TXT", "h", kovpack::dos_time(2001, 2, 3, 4, 5, 6));
    hidden.access_mode = 0x22;
    EntrySpec foreign = stored_entry("FOREIGN.BIN", "f", kovpack::dos_time(2002, 1, 1, 0, 0, 0));
    foreign.host_os = 5; // OS/2: a foreign host (UNIX is this host's own kind)
    // The read-only bit is set so that restoring it by mistake would show as a missing write
    // permission.
    foreign.access_mode = 0x01;
    EntrySpec times = stored_entry("TIMES.TXT", "t", kovpack::dos_time(2004, 5, 6, 7, 8, 10));
    // The three times of this entry lie in different years, so a mix-up between them would show in
    // the checks below.
    times.extended_times = true;
    times.access_time = kovpack::dos_time(2003, 4, 5, 6, 7, 8);
    times.creation_time = kovpack::dos_time(2002, 3, 4, 5, 6, 8);

    struct Case {
        // The same archive is extracted under both settings. With DOS version 6.3 the one expected
        // difference is that the access time is not restored.
        const char *what;
        std::vector<std::string> env;
        bool access_time_restored;
        std::string out; // the target directory, whose case the host keeps
    } cases[] = {
        {"long names", {}, true, "out"},
        {"classic services", {"KOVSFX_DOS_VERSION=6.3"}, false, "out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_sfx(dir, {binary, text, ro, hidden, foreign, times});
        RunOptions opts;
        opts.env = c.env;
        RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", "out/"}, opts);
        // The message joins the target directory and the stored name as it is, so it shows
        // out/BIN\ALL.BIN, while the file itself lies at out/BIN/ALL.BIN.
        auto line = [&c](const std::string &name) {
            return "Extracting " + pad12(name) + " to " + c.out + "/" + name + ", OK   \n";
        };
        EXPECT_EQ(r.out, sfx_prologue() + line("BIN\\ALL.BIN") + line("TEXT.TXT") + line("RO.TXT") +
                             line("HIDDEN.TXT") + line("FOREIGN.BIN") + line("TIMES.TXT") +
                             files_line(6));
        EXPECT_EQ(r.code, 0);

        EXPECT_EQ(read_file(dir.file(c.out + "/BIN/ALL.BIN")), all);
        EXPECT_EQ(read_file(dir.file(c.out + "/TEXT.TXT")), text.data);
        EXPECT_EQ(stat_of(dir.file(c.out + "/BIN/ALL.BIN")).st_mtime,
                  local_seconds(2015, 3, 4, 5, 6, 8));
        EXPECT_EQ(stat_of(dir.file(c.out + "/TEXT.TXT")).st_mtime,
                  local_seconds(2016, 7, 8, 9, 10, 12));

        // Read-only comes after the stamp, which could not be set on a read-only file.
        struct stat st = stat_of(dir.file(c.out + "/RO.TXT"));
        // No write bit may be left for owner, group or others.
        EXPECT_EQ(st.st_mode & 0222, 0u);
        EXPECT_EQ(st.st_mtime, local_seconds(2001, 2, 3, 4, 5, 6));
        EXPECT_EQ(read_file(dir.file(c.out + "/RO.TXT")), "locked\n");

        char attr[16] = {};
        // The check is made when the attribute can be read and passed over otherwise, since not
        // every file system keeps user attributes. One byte less than the buffer is offered, so
        // the text stays zero-terminated for strtoul.
        if (getxattr(dir.file(c.out + "/HIDDEN.TXT").c_str(), "user.DOSATTRIB", attr,
                     sizeof attr - 1) > 0) {
            EXPECT_EQ(strtoul(attr, nullptr, 16), 0x22ul);
        }

        // A foreign host's attributes are not restored.
        EXPECT_NE(stat_of(dir.file(c.out + "/FOREIGN.BIN")).st_mode & 0200, 0u);

        // This file is not read before its times are checked, because a read could move the access
        // time.
        struct stat t = stat_of(dir.file(c.out + "/TIMES.TXT"));
        EXPECT_EQ(t.st_mtime, local_seconds(2004, 5, 6, 7, 8, 10));
        if (c.access_time_restored) {
            EXPECT_EQ(t.st_atime, local_seconds(2003, 4, 5, 6, 7, 8));
        } else {
            // The access time is then whatever the extraction left, so the test can only rule out
            // the stored one.
            EXPECT_NE(t.st_atime, local_seconds(2003, 4, 5, 6, 7, 8));
        }
    }
}

TEST(OutputExtract, LongMessages)
{
    TempDir dir;
    EntrySpec native = stored_entry("NATIVE.BIN", "12345");
    // The two entries from host 3 differ in type: the text file passes without remark, while the
    // binary one gets a warning. The warning does not stop the extraction or change the count and
    // the code.
    EntrySpec amiga_text = stored_entry("AMIGA.TXT", "text\n");
    amiga_text.file_type = 1;
    amiga_text.host_os = 3;
    EntrySpec amiga_binary = stored_entry("AMIGA.BIN", "bin");
    amiga_binary.host_os = 3;
    // The size in the long message is the unpacked one, 2000 bytes, although far less is stored.
    // The verb changes too: "Uncompressing" here, "Unstoring" for the stored entries.
    EntrySpec packed = stored_entry("PACKED.TXT", std::string(2000, 'a'));
    packed.method = 1;
    write_sfx(dir, {native, amiga_text, amiga_binary, packed});
    RunResult r = run_sfx(dir, "x.sfx", {"-y", "-i", "-k"});
    const std::string unstoring = "Unstoring     ";
    // The doubled comma before "Binary file" is part of the expected text: one ends the entry name
    // and the other starts the warning.
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting NATIVE.BIN, \n" + unstoring +
                         "         5 bytes, OK   \n" + "Extracting AMIGA.TXT, \n" + unstoring +
                         "         5 bytes, OK   \n" +
                         "Extracting AMIGA.BIN, , Binary file from another OS!\n" + unstoring +
                         "         3 bytes, OK   \n" + "Extracting PACKED.TXT, \nUncompressing " +
                         "      2000 bytes, OK   \n" + files_line(4));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir.file("PACKED.TXT")), packed.data);
}

TEST(OutputExtract, FailedOpenIsCounted)
{
    struct Case {
        const char *what;
        std::string name, input, middle;
    } cases[] = {
        {"a read-only target that -o lets through", "RO.TXT", "",
         "Can't open RO.TXT\nSkipped RO.TXT\n"},
        {"a directory the user refused", "D\\A.TXT", "n\n",
         "D\\A.TXT, Create this directory? Can't open D\\A.TXT\nSkipped D\\A.TXT\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The second entry shows that a failed open does not end the run: it must still be
        // extracted and counted.
        write_sfx(dir, {stored_entry(c.name, "new"), stored_entry("OK.TXT", "ok")});
        // RO.TXT is put there for both cases, so the last checks need no branch. In the second
        // case it is simply a file that the run has no reason to touch.
        write_file(dir.file("RO.TXT"), "keep");
        chmod(dir.file("RO.TXT").c_str(), 0444);
        RunOptions opts;
        opts.input = c.input;
        // -o agrees to overwriting but not to new directories, so the second case is still asked
        // about D and needs its "n".
        RunResult r = run_sfx(dir, "x.sfx", {"-o", "-w", "-i"}, opts);
        EXPECT_EQ(r.out, sfx_prologue() + c.middle + "Extracting OK.TXT, OK   \n" + files_line(1) +
                             errors_end(1));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(read_file(dir.file("RO.TXT")), "keep");
        EXPECT_FALSE(file_exists_on_disk(dir.file("D")));
    }
}

TEST(OutputExtract, BareNamesMeetThePolicyAgain)
{
    TempDir dir;
    // With -e the paths are dropped and both entries aim at SAME.TXT. The first one leaves its
    // 2019 stamp on the file, so the 2021 entry is the newer one and the question reads "exists",
    // not "is same or newer".
    write_sfx(dir, {stored_entry("ONE\\SAME.TXT", "first", older),
                    stored_entry("TWO\\SAME.TXT", "second", newer)});
    RunOptions opts;
    opts.input = "y\n";
    RunResult r = run_sfx(dir, "x.sfx", {"-e", "-w", "-i"}, opts);
    // One answer is enough because the first file meets nothing. Both entries count, although a
    // single file is left on disk.
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting " + pad12("ONE\\SAME.TXT") +
                         " to SAME.TXT, OK   \n" + pad12("SAME.TXT") + " exists, Overwrite? " +
                         "Extracting " + pad12("TWO\\SAME.TXT") + " to SAME.TXT, OK   \n" +
                         files_line(2));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir.file("SAME.TXT")), "second");
    EXPECT_FALSE(file_exists_on_disk(dir.file("ONE")));
}

// Entries that meet again in a directory the run made: the later one finds the earlier one's
// file and treats it as any existing target (asks, skips, refuses), whatever path it names it
// by. Each archive starts with FIRST.TXT, which makes the directory.
TEST(OutputExtract, LaterEntriesMeetEarlierOnesInNewDirectories)
{
    EntrySpec read_only = stored_entry("NEW\\R.TXT", "first");
    // Mode 0x21 is restored on the first file, so the second entry of that name meets a file that
    // cannot be opened for writing, even with -y.
    read_only.access_mode = 0x21;
    EntrySpec directory;
    directory.name = "NEW\\D";
    directory.file_type = 3;
    directory.modified_time = target_time;
    directory.access_mode = 0x10;
    const std::string first = "Extracting NEW\\FIRST.TXT, OK   \n";
    // In the runs without -y the first entry also brings the directory question. The answer "y" at
    // the start of their input belongs to it.
    const std::string asked = "NEW\\FIRST.TXT, Create this directory? " + first;
    const std::string a = "Extracting NEW\\A.TXT, OK   \n";
    // The entries in these cases carry the same stamp, which is why the text is "is same or newer"
    // and not "exists".
    const std::string again = pad12("NEW\\A.TXT") + " is same or newer, ";
    struct Case {
        const char *what;
        std::vector<EntrySpec> entries;
        std::vector<std::string> args;
        // file and contents name what must be on disk at the end. An empty file marks the case in
        // which NEW\D has to remain a directory.
        std::string input, middle, file, contents;
        int code;
    } cases[] = {
        {"the same name, asked, Yes",
         {stored_entry("NEW\\A.TXT", "first"), stored_entry("NEW\\A.TXT", "second")},
         {"-w", "-i"},
         "y\ny\n",
         asked + a + again + "Overwrite? " + a + files_line(3),
         "NEW/A.TXT",
         "second",
         0},
        {"the same name, asked, No",
         {stored_entry("NEW\\A.TXT", "first"), stored_entry("NEW\\A.TXT", "second")},
         {"-w", "-i"},
         "y\nn\n",
         asked + a + again + "Overwrite? Skipped NEW\\A.TXT\n" + files_line(2),
         "NEW/A.TXT",
         "first",
         0},
        {"through a dot in the path, -n",
         {stored_entry("NEW\\.\\A.TXT", "first"), stored_entry("NEW\\A.TXT", "second")},
         {"-y", "-n", "-i"},
         "",
         first + "Extracting NEW\\.\\A.TXT, OK   \n" + pad12("NEW\\A.TXT") +
             " exists, Skipped NEW\\A.TXT\n" + files_line(2),
         "NEW/A.TXT",
         "first",
         0},
        {"a read-only file refuses the second",
         {read_only, stored_entry("NEW\\R.TXT", "second")},
         {"-y", "-i"},
         "",
         first + "Extracting NEW\\R.TXT, OK   \nCan't open NEW\\R.TXT\nSkipped NEW\\R.TXT\n" +
             files_line(2) + errors_end(1),
         "NEW/R.TXT",
         "first",
         1},
        {"a directory refuses a file of its name",
         {directory, stored_entry("NEW\\D", "second")},
         {"-y", "-i"},
         "",
         first + "Extracting NEW\\D, OK   \nCan't open NEW\\D\nSkipped NEW\\D\n" + files_line(2) +
             errors_end(1),
         "",
         "",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // FIRST.TXT adds one to the count: the accepted overwrite gives 3 for its two files on
        // disk, and the cases in which the second entry is skipped or refused give 2.
        std::vector<EntrySpec> entries = {stored_entry("NEW\\FIRST.TXT", "0")};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        write_sfx(dir, entries);
        RunOptions opts;
        opts.input = c.input;
        RunResult r = run_sfx(dir, "x.sfx", c.args, opts);
        EXPECT_EQ(r.out, sfx_prologue() + c.middle);
        EXPECT_EQ(r.code, c.code);
        if (!c.file.empty())
            EXPECT_EQ(read_file(dir.file(c.file)), c.contents);
        else
            EXPECT_TRUE(S_ISDIR(stat_of(dir.file("NEW/D")).st_mode));
        // Makes the read-only file writable again before the directory is removed. In the other
        // cases there is no such file, and the failed call has no effect.
        chmod(dir.file("NEW/R.TXT").c_str(), 0644);
    }
}

// ---- stored names that would leave the target directory ---------------------------------

TEST(OutputHostileNames, NothingIsWrittenOutsideTheTarget)
{
    // The process number keeps test runs going on at the same time, or files left by an earlier
    // one, from sharing a name in /tmp.
    std::string outside = "kovhostile." + std::to_string(getpid());
    kovpack::HeaderFields slashes;
    slashes.flags = 0x10; // stored with '/' separators
    slashes.modified_time = target_time;
    slashes.name = "a/../../x";
    // The offset of the last part: in "a/../../x" the x stands at index 8. The copy below keeps
    // the value, which holds because "b/../../y" has the same length.
    slashes.name_start = 8;
    kovpack::HeaderFields plain_slashes = slashes;
    // Without the flag the slashes stay in the name as shown in the skip line; with it they are
    // shown as backslashes. The name must be refused both ways.
    plain_slashes.flags = 0;
    plain_slashes.name = "b/../../y";
    std::string long_up;
    // The loop stops at 510 characters, 170 times "..\", because another round would reach 513.
    // The line after it adds one z, for a name of exactly 511.
    while (long_up.size() + 3 < 511)
        long_up += "..\\";
    long_up += std::string(511 - long_up.size(), 'z');

    struct Case {
        // An entry comes either from entries, packed in the ordinary way, or from raw, where the
        // header fields are set by hand to get the slash forms.
        std::vector<EntrySpec> entries;
        std::vector<std::string> raw;
        std::string shown; // the name as the skip line shows it
        std::string reason;
    } cases[] = {
        {{stored_entry("..\\..\\x", "x")}, {}, "..\\..\\x", "Parent directory refused, "},
        {{stored_entry("sub\\..\\..\\x", "x")}, {}, "sub\\..\\..\\x", "Parent directory refused, "},
        {{}, {raw_stored_entry(slashes, "x")}, "a\\..\\..\\x", "Parent directory refused, "},
        {{}, {raw_stored_entry(plain_slashes, "y")}, "b/../../y", "Parent directory refused, "},
        {{stored_entry("..", "x")}, {}, "..", "Parent directory refused, "},
        {{stored_entry(long_up, "x")}, {}, long_up, "Parent directory refused, "},
        {{stored_entry("\\tmp\\" + outside, "x")},
         {},
         "\\tmp\\" + outside,
         "Absolute path refused, "},
        {{stored_entry("/tmp/" + outside, "x")}, {}, "/tmp/" + outside, "Absolute path refused, "},
        {{stored_entry("C:\\x", "x")}, {}, "C:\\x", "Drive name refused, "},
        {{stored_entry("C:x", "x")}, {}, "C:x", "Drive name refused, "},
    };
    // With a target directory, and into the current one, where a name is joined to nothing.
    const std::vector<std::string> targets[] = {{"out/"}, {}};
    for (const Case &c : cases) {
        for (const std::vector<std::string> &target : targets) {
            SCOPED_TRACE(c.shown + (target.empty() ? " into the current directory" : " into out/"));
            TempDir dir;
            ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
            // Gives drive C: a real place through the environment setting below. A file written
            // there by "C:\x" would appear in the tree and fail the comparison.
            ASSERT_EQ(mkdir(dir.file("drive").c_str(), 0777), 0);
            write_sfx(dir, c.entries, c.raw);
            // Taken after the extractor and both directories are in place, so that any difference
            // afterwards comes from the run.
            std::set<std::string> before = tree(dir.path);
            RunOptions opts;
            opts.env = {"KOVSFX_DRIVE_C=" + dir.file("drive")};
            std::vector<std::string> args = {"-y", "-i"};
            args.insert(args.end(), target.begin(), target.end());
            RunResult r = run_sfx(dir, "x.sfx", args, opts);
            // A refused name is skipped, not counted as an error, so no error total follows and
            // the code is 0. The reason stands on the same line as the skip.
            EXPECT_EQ(r.out,
                      sfx_prologue() + c.reason + "Skipped " + c.shown + "\n" + files_line(0));
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(tree(dir.path), before);
            // The tree covers the temporary directory alone, so the target of the absolute names
            // is looked up separately.
            EXPECT_FALSE(file_exists_on_disk("/tmp/" + outside));
        }
    }
}

TEST(OutputHostileNames, BareNamesStayInside)
{
    // Without paths only the name part is joined, and that part is harmless.
    TempDir dir;
    write_sfx(dir, {stored_entry("..\\..\\x", "x")});
    RunResult r = run_sfx(dir, "x.sfx", {"-e", "-y", "-i", "out/"});
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting " + pad12("..\\..\\x") + " to out/x, OK   \n" +
                         files_line(1));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir.file("out/x")), "x");
    // The whole tree is compared, so a stray file or directory would fail the test, not just a
    // wrong out/x.
    EXPECT_EQ(tree(dir.path), (std::set<std::string>{"out/", "out/x", "x.sfx"}));
}

TEST(OutputHostileNames, TargetPathsThatDoNotFit)
{
    // The longest name used here. Alone it takes 511 characters and leaves one of the 512 bytes
    // for the closing zero; joined to out/ it would need 515 and does not fit.
    std::string name(511, 'n');
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string middle;
    } cases[] = {
        // 4 + 511 characters do not fit the 512-byte target buffer.
        {"joined with a target directory",
         {"out/"},
         "Target path too long, Skipped " + name + "\n"},
        // 511 fit the buffer, but no file of that name can be opened.
        {"alone", {}, "Can't open " + name + "\nSkipped " + name + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        // AFTER.TXT must still be extracted in both cases, which shows that the long name costs
        // one error and not the rest of the archive.
        write_sfx(dir, {stored_entry(name, "x"), stored_entry("AFTER.TXT", "after")});
        std::vector<std::string> args = {"-y", "-i"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_sfx(dir, "x.sfx", args);
        // The text " to out/AFTER.TXT" belongs to runs with a target directory; without one the
        // message is the bare entry name.
        std::string after = c.args.empty()
                                ? "Extracting AFTER.TXT, OK   \n"
                                : "Extracting " + pad12("AFTER.TXT") + " to out/AFTER.TXT, OK   \n";
        EXPECT_EQ(r.out, sfx_prologue() + c.middle + after + files_line(1) + errors_end(1));
        EXPECT_EQ(r.code, 1);
        std::set<std::string> left = tree(dir.path);
        // Names that are not in the set are ignored by erase, so one list serves both cases. What
        // remains would be a trace of the long name.
        left.erase("x.sfx");
        left.erase("out/");
        left.erase("AFTER.TXT");
        left.erase("out/AFTER.TXT");
        // The set is empty when the test passes, but the message after << is evaluated only on
        // failure, when begin() has an element to show.
        EXPECT_TRUE(left.empty()) << *left.begin();
    }
}

// Extraction as a user whom the host's permissions bind: attributes restored on a directory
// must not keep the rest of the archive out of it.
TEST(OutputExtract, ReadOnlyDirectoryStillTakesItsFiles)
{
    TempDir dir;
    // The run below works as another user, who must be able to enter this directory and create
    // files in it.
    chmod(dir.path.c_str(), 0777);
    EntrySpec d;
    d.name = "RO";
    d.file_type = 3;
    d.access_mode = 0x11; // read-only directory, as DOS and Windows keep many
    // The directory entry comes first on purpose: its read-only mode is known before the file
    // inside has to be created.
    write_sfx(dir, {d, stored_entry("RO\\F.TXT", "inside")});
    RunOptions opts;
    // A privileged user could write into a read-only directory anyway, and the test would then
    // prove nothing.
    opts.as_nobody = true;
    RunResult r = run_sfx(dir, "x.sfx", {"-y"}, opts);
    // This run has no -i, so the file shows its progress text; the directory has no data and shows
    // none.
    EXPECT_EQ(r.out, sfx_prologue() + "Extracting RO, OK   \n" + "Extracting RO\\F.TXT, " +
                         stored_progress(6) + "OK   \n" + files_line(2));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(dir.file("RO/F.TXT")), "inside");
    chmod(dir.file("RO").c_str(), 0755); // so that the temporary directory can go
}

} // namespace
