// The run sequence end to end: banner, help, switches, the archive search, fatal messages,
// the built-in command line, questions, Ctrl-Break and the post-extraction command.
#include "tests/e2e/sfx_fixture.h"

#include "pack/stub_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

using kovpack::ArchiveSpec;
using kovpack::HeaderFields;

namespace
{

// A header block from raw basic-header bytes, with a correct CRC unless told otherwise.
std::string raw_block(const std::string &basic, const std::string &extended = le16(0),
                      bool good_crc = true)
{
    // Flipping the lowest bit gives a value that surely differs from the right CRC, so a bad block
    // is wrong in nothing but its CRC. The CRC covers the basic header alone: the id, the size and
    // the extended part are outside it.
    uint32_t crc = kovpack::crc32_of(basic) ^ (good_crc ? 0 : 1);
    return "\x60\xEA" + le16((uint16_t)basic.size()) + basic + le32(crc) + extended;
}

// Gives the basic header without id, size or CRC. raw_block puts those around it, which lets a
// test spoil one of them and keep the rest valid.
std::string main_basic(const std::string &comment = "")
{
    HeaderFields h;
    h.file_type = 2;
    h.modified_time = sample_time;
    h.name = "ARCHIVE.KOV";
    h.comment = comment;
    return kovpack::basic_header_bytes(h);
}

// stub + CRC + the given archive bytes, as a DOS-format file.
std::string dos_file(const std::string &stub, const std::string &archive_bytes)
{
    // The CRC lies directly behind the stub, low byte first, so with a 600-byte stub the archive
    // begins at offset 604.
    return stub + le32(kovpack::crc32_of(stub)) + archive_bytes;
}

// Each test gets a directory of its own. run() writes the file anew before it starts it, so one
// name can be used again with other bytes; run_sfx then reads the file back and picks the way to
// run it from its first four bytes.
struct RunSequence : ::testing::Test {
    TempDir dir;
    RunResult run(const std::string &name, const std::string &bytes,
                  const std::vector<std::string> &args, RunOptions opts = RunOptions())
    {
        write_native(dir, name, bytes);
        return run_sfx(dir, name, args, opts);
    }
};

TEST_F(RunSequence, NativeSelfExtractorShowsArchiveLines)
{
    // The archive has a comment but no entries, hence the count of 0. The -w keeps the "Continue
    // extraction?" question out of the output; ContinueQuestion covers the run without it.
    std::string sfx =
        kovpack::self_extractor_bytes(native_stub(), sample_archive("Hello\nworld\n"));
    RunResult r = run("x.sfx", sfx, {"-w"});
    EXPECT_EQ(r.out, processing("./x.sfx") + date_line + "Hello\nworld\n" + "     0 file(s)\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(RunSequence, HelpAndBadSwitch)
{
    std::string sfx = kovpack::self_extractor_bytes(native_stub(), sample_archive());
    RunResult help = run("x.sfx", sfx, {"-?"});
    EXPECT_EQ(help.out, banner("./x.sfx") + usage);
    EXPECT_EQ(help.code, 0);

    // Help wins over a damaged archive; a bad letter anywhere wins over help.
    RunResult damaged = run("bad.sfx", "MZ\x01", {"/h"});
    // These three bytes are no ELF file, so this run goes through kovsfx. The exit code stays 0
    // because help is given before the damage matters.
    EXPECT_EQ(damaged.out, banner("./bad.sfx") + usage);
    EXPECT_EQ(damaged.code, 0);

    // The x is accepted and the q behind it is reported, in upper case: letters in one word are
    // judged one by one.
    RunResult bad = run("x.sfx", sfx, {"-xq"});
    EXPECT_EQ(bad.out, banner("./x.sfx") + "Bad switch or command: Q\n\n" + usage);
    EXPECT_EQ(bad.code, 1);
}

TEST_F(RunSequence, FatalMessagesBeforeTheBanner)
{
    // Behind a small stub the search would pass over a header with a bad CRC or size, and the case
    // would not test what it names. The four bytes before these headers are no valid stub CRC
    // either, so the cases also demand that the header is judged before the stub's CRC.
    const std::string big_stub = mz_stub(30000); // no search: the archive starts at S
    HeaderFields negative;
    negative.file_type = 2;
    negative.name = "A";
    negative.original_size = -1;
    // Each row has one fault. Size 2601 is one above the limit, with 2700 bytes behind it so that
    // the file is not simply too short. The extended size 0xFFFF promises bytes that the file does
    // not have. In "name not ended" the first byte, 0x1e, counts 30 bytes and NAME follows without
    // a zero; in "name past the header" the first byte says 200 where the whole basic header has
    // 40.
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"wrong id", big_stub + "\x61\xEA" + main_basic(), {}, "Bad archive header"},
        {"size 2601",
         big_stub + "\x60\xEA" + le16(2601) + std::string(2700, 'x'),
         {},
         "Bad archive header"},
        {"negative size",
         dos_file(mz_stub(600), kovpack::header_block(negative)),
         {},
         "Bad archive header"},
        {"end marker as main header",
         dos_file(mz_stub(600), kovpack::end_marker() + le32(0)),
         {},
         "Bad archive header"},
        {"header CRC", big_stub + raw_block(main_basic(), le16(0), false), {}, "Header data error"},
        {"not a self-extractor", "hello", {}, "Can't read file!  Damaged file?"},
        {"huge extended header",
         big_stub + raw_block(main_basic(), le16(0xFFFF)),
         {},
         "Can't read file!  Damaged file?"},
        {"name not ended",
         big_stub + raw_block("\x1e" + std::string(29, '\0') + "NAME"),
         {},
         "Bad archive header"},
        {"name past the header",
         big_stub + raw_block(std::string(1, '\xC8') + std::string(39, 'x')),
         {},
         "Bad archive header"},
        {"too many arguments", dos_file(mz_stub(600), kovpack::archive_bytes(sample_archive())),
         std::vector<std::string>(65, "A.TXT"), "Too many arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("GAME.EXE"), c.bytes);
        RunResult r = run_sfx(dir, "GAME.EXE", c.args);
        // No date line is expected: the run must end before it shows anything of the archive.
        EXPECT_EQ(r.out, processing("./GAME.EXE") + "\n" + c.message + "\n");
        EXPECT_EQ(r.code, 1);
    }
}

TEST_F(RunSequence, OwnFileThatCannotBeOpened)
{
    // run_sfx reads the file first to choose how to run it, and here there is none. So kovsfx is
    // started directly, and only argument word 0 names the missing file.
    RunOptions opts;
    opts.argv0 = "./missing/SETUP.EXE";
    opts.cwd = dir.path;
    RunResult r = run_program(kovsfx_path(), {"-l"}, opts);
    EXPECT_EQ(r.out, processing("./missing/SETUP.EXE") + "\nCan't open ./missing/SETUP.EXE\n");
    EXPECT_EQ(r.code, 1);
}

TEST_F(RunSequence, DamagedStubIsRefusedUnlessSkipped)
{
    const std::string expected_damage =
        processing("./GAME.EXE") + "\nDamaged self-extractor. Could be virus damage.\n";
    std::string good = dos_file(mz_stub(600), kovpack::archive_bytes(sample_archive("c\n")));
    std::string bad = good;
    // Offset 300 lies inside the 600-byte stub, so the stored CRC no longer matches while the
    // archive behind it is still whole. That is why the same file runs to its end with -s below.
    bad[300] ^= 1;
    write_file(dir.file("GAME.EXE"), bad);
    RunResult r = run_sfx(dir, "GAME.EXE", {"-w"});
    EXPECT_EQ(r.out, expected_damage);
    EXPECT_EQ(r.code, 1);
    RunResult skipped = run_sfx(dir, "GAME.EXE", {"-w", "-s"});
    EXPECT_EQ(skipped.out, processing("./GAME.EXE") + date_line + "c\n     0 file(s)\n");
    EXPECT_EQ(skipped.code, 0);

    // The native stub: flip a byte of its compiler note, which the program never reads.
    std::string native = kovpack::self_extractor_bytes(native_stub(), sample_archive("c\n"));
    size_t note = native.find("GCC: (");
    // Without this stop, npos + 1 would wrap to 0 and the flip would hit the first byte of the ELF
    // id; run_sfx would then take the file for a DOS-format one.
    ASSERT_NE(note, std::string::npos);
    native[note + 1] ^= 0x20;
    RunResult n = run("x.sfx", native, {"-w"});
    EXPECT_EQ(n.out, processing("./x.sfx") + "\nDamaged self-extractor. Could be virus damage.\n");
    EXPECT_EQ(n.code, 1);
}

TEST_F(RunSequence, SearchPassesFalseCandidates)
{
    std::string stub = mz_stub(700);
    // A pair inside a pair, a size above the limit, and a size whose CRC does not match.
    std::string junk = std::string("\x60\x60\xEA\x03\x00"
                                   "abc\x01\x02\x03\x04",
                                   12) +
                       std::string("\x60\xEA\xFF\xFF", 4) + std::string("\x60\xEA\x00\x00\x01", 5);
    // The CRC is taken over the stub alone although the junk lies between the two. No damage
    // message is expected, so the junk must not count as part of the checked stub.
    std::string file = stub + junk + le32(kovpack::crc32_of(stub)) +
                       kovpack::archive_bytes(sample_archive("ok\n"));
    write_file(dir.file("GAME.EXE"), file);
    RunResult r = run_sfx(dir, "GAME.EXE", {"-w"});
    EXPECT_EQ(r.out, processing("./GAME.EXE") + date_line + "ok\n     0 file(s)\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(RunSequence, LargeStubIsNotSearched)
{
    // The stored CRC is then the stub's own last four bytes, which cannot match: -s is needed.
    std::string file = mz_stub(30000) + kovpack::archive_bytes(sample_archive("big\n"));
    write_file(dir.file("GAME.EXE"), file);
    RunResult r = run_sfx(dir, "GAME.EXE", {"-w", "-s"});
    EXPECT_EQ(r.out, processing("./GAME.EXE") + date_line + "big\n     0 file(s)\n");
    EXPECT_EQ(r.code, 0);

    // An archive that begins past position 30000 is not found behind a small stub.
    std::string hidden =
        mz_stub(600) + std::string(29400, 'z') + le32(0) + kovpack::archive_bytes(sample_archive());
    write_file(dir.file("GAME.EXE"), hidden);
    RunResult h = run_sfx(dir, "GAME.EXE", {"-w"});
    EXPECT_EQ(h.out, processing("./GAME.EXE") + "\nBad archive header\n");
    EXPECT_EQ(h.code, 1);
}

TEST_F(RunSequence, HeaderOf2600BytesIsAccepted)
{
    HeaderFields h;
    h.file_type = 2;
    h.modified_time = sample_time;
    h.name = "N";
    // The basic header is 30 fixed bytes, the name with its zero (2) and the comment with its zero
    // (1), so 2567 comment characters make exactly 2600. This is the largest size accepted;
    // FatalMessagesBeforeTheBanner refuses 2601.
    h.comment = std::string(2600 - 30 - 3, 'c');
    std::string basic = kovpack::basic_header_bytes(h);
    ASSERT_EQ(basic.size(), 2600u);
    std::string file = dos_file(mz_stub(600), raw_block(basic) + kovpack::end_marker());
    write_file(dir.file("GAME.EXE"), file);
    RunResult r = run_sfx(dir, "GAME.EXE", {"-w"});
    // Comments keep at most 2047 characters.
    EXPECT_EQ(r.out,
              processing("./GAME.EXE") + date_line + std::string(2047, 'c') + "     0 file(s)\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(RunSequence, BuiltInCommandLine)
{
    // 80 characters are taken behind "))": the -g without a password then ends the run.
    std::string line = "-g" + std::string(78, ' ');
    std::string sfx =
        kovpack::self_extractor_bytes(native_stub(), sample_archive("))" + line + "xyz\nrest\n"));
    RunResult applied = run("x.sfx", sfx, {});
    EXPECT_EQ(applied.out,
              processing("./x.sfx") + date_line + "xyz\nrest\n" + "\nPassword missing\n");
    EXPECT_EQ(applied.code, 1);

    // Any real argument word: the comment is shown whole and its line ignored.
    RunResult ignored = run("x.sfx", sfx, {"-w"});
    EXPECT_EQ(ignored.out,
              processing("./x.sfx") + date_line + "))" + line + "xyz\nrest\n" + "     0 file(s)\n");
    EXPECT_EQ(ignored.code, 0);

    // A built-in line without the g: the rest of the comment follows its line feed.
    std::string quiet = kovpack::self_extractor_bytes(native_stub(), sample_archive("))-w\nHi\n"));
    // The -w in the comment takes effect, as no question is asked although the run has no
    // arguments.
    RunResult w = run("q.sfx", quiet, {});
    EXPECT_EQ(w.out, processing("./q.sfx") + date_line + "Hi\n     0 file(s)\n");
    EXPECT_EQ(w.code, 0);
}

TEST_F(RunSequence, ContinueQuestion)
{
    std::string sfx = kovpack::self_extractor_bytes(native_stub(), sample_archive());
    // The answer comes from standard input and is not echoed, so the next output stands right
    // behind the question.
    const std::string head = processing("./x.sfx") + date_line + "\nContinue extraction? ";
    struct Case {
        const char *input;
        std::string tail;
        int code;
    } cases[] = {
        {"y\n", "     0 file(s)\n", 0},
        {"  YeS\n", "     0 file(s)\n", 0},
        {"n\n", "", 1},
        {"quit\n", "", 1},
        {"maybe\nyes please\n\nY\n",
         "Yes, No, or Quit? Yes, No, or Quit? Yes, No, or Quit? "
         "     0 file(s)\n",
         0},
        {"", "", 1}, // end of input counts as Quit
        {"what\n", "Yes, No, or Quit? ", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        RunOptions opts;
        opts.input = c.input;
        RunResult r = run("x.sfx", sfx, {}, opts);
        EXPECT_EQ(r.out, head + c.tail);
        EXPECT_EQ(r.code, c.code);
    }
}

TEST_F(RunSequence, BreakAtAQuestion)
{
    std::string sfx = kovpack::self_extractor_bytes(native_stub(), sample_archive());
    RunOptions opts;
    // An end of input counts as Quit and would end the run, also with code 1, before the interrupt
    // arrives. The message is what tells the two apart.
    opts.hold_stdin = true;
    opts.interrupt_after_ms = 700;
    RunResult r = run("x.sfx", sfx, {}, opts);
    EXPECT_EQ(r.out, processing("./x.sfx") + date_line + "\nContinue extraction? " +
                         "\nBreak signaled!\n");
    EXPECT_EQ(r.code, 1);
}

TEST_F(RunSequence, PostExtractionCommandRunsInsideTheTarget)
{
    std::string sfx = kovpack::self_extractor_bytes(native_stub(), sample_archive());
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // Both runs expect the same text, as the answer is not echoed; only the marker file shows
    // whether the command ran. The -w does not answer this question.
    const std::string expected = processing("./x.sfx") + date_line + "     0 file(s)\n" +
                                 "\nOK to execute the command \"touch marker\"? ";
    RunOptions no;
    no.input = "n\n";
    // The declined run has to come first: both use the same directory, and a marker left by the
    // other run would spoil the check. Declining is no error, so the code is 0.
    RunResult declined = run("x.sfx", sfx, {"-w", "sub/", "-!touch marker"}, no);
    EXPECT_EQ(declined.out, expected);
    EXPECT_EQ(declined.code, 0);
    EXPECT_FALSE(file_exists_on_disk(dir.file("sub/marker")));

    RunOptions yes;
    yes.input = "y\n";
    RunResult ran = run("x.sfx", sfx, {"-w", "sub/", "-!touch marker"}, yes);
    EXPECT_EQ(ran.out, expected);
    EXPECT_EQ(ran.code, 0);
    EXPECT_TRUE(file_exists_on_disk(dir.file("sub/marker")));
    // A marker here would mean that the command ran in the starting directory instead of the
    // target.
    EXPECT_FALSE(file_exists_on_disk(dir.file("marker")));

    // -! alone names no command: nothing is asked.
    RunResult none = run("x.sfx", sfx, {"-w", "-!"});
    EXPECT_EQ(none.out, processing("./x.sfx") + date_line + "     0 file(s)\n");
    EXPECT_EQ(none.code, 0);
}

TEST_F(RunSequence, OtherProgramsWriteInTheirPlace)
{
    // Output to a pipe is held while nothing waits; what another program writes, on either
    // stream, still comes right where it ran (both streams here go to one pipe).
    ArchiveSpec a = sample_archive();
    kovpack::EntrySpec e;
    e.name = "A.TXT";
    e.data = "a";
    a.entries.push_back(e);
    write_native(dir, "x.sfx", kovpack::self_extractor_bytes(native_stub(), a));
    write_file(dir.file("KOV$DISP.EXE"), "#!/bin/sh\necho \"shown $4\"\necho \"error $4\" >&2\n");
    chmod(dir.file("KOV$DISP.EXE").c_str(), 0755);
    RunOptions opts;
    opts.cwd = dir.path;
    // This answers the question about the command, which is asked in spite of -y.
    opts.input = "y\n";
    // The shell is needed only to join the two streams. The single quotes keep the semicolon and
    // the inner redirection for the self-extractor's own command.
    RunResult r = run_program(
        "/bin/sh", {"-c", "exec ./x.sfx -y -d '-!echo to-out; echo to-err >&2' 2>&1"}, opts);
    // The display program runs at the start of the archive, for each block and at its end.
    const std::string shown_0 = "shown 0\nerror 0\n", shown_1 = "shown 1\nerror 1\n";
    EXPECT_EQ(r.out, shown_0 + processing("./x.sfx") + date_line + "Extracting A.TXT, " + shown_0 +
                         shown_1 + shown_1 + "OK   \n     1 file(s)\n" + shown_0 +
                         "\nOK to execute the command \"echo to-out; echo to-err >&2\"? " +
                         "to-out\nto-err\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(RunSequence, TruncatedAnywhereEndsInAFatalMessage)
{
    ArchiveSpec a = sample_archive("comment\n");
    kovpack::EntrySpec e;
    e.name = "DOCS\\A.TXT";
    e.data = "some data for the entry";
    a.entries.push_back(e);
    std::string stub = mz_stub(600);
    std::string file = dos_file(stub, kovpack::archive_bytes(a));
    // Takes every proper prefix, from the empty file to one that lacks only the last byte of the
    // end marker. Even that last one must fail, though its entry is complete. Each cut starts the
    // program once, so the stub and the data are kept small.
    for (size_t cut = 0; cut < file.size(); cut++) {
        SCOPED_TRACE(cut);
        write_file(dir.file("GAME.EXE"), file.substr(0, cut));
        RunResult r = run_sfx(dir, "GAME.EXE", {"-t"});
        EXPECT_EQ(r.code, 1);
        // Which message comes depends on where the cut falls, so one of the three is enough. The
        // line feeds around each make it match as a whole line.
        bool specified =
            r.out.size() > 2 &&
            (r.out.find("\nCan't read file!  Damaged file?\n") != std::string::npos ||
             r.out.find("\nBad archive header\n") != std::string::npos ||
             r.out.find("\nDamaged self-extractor. Could be virus damage.\n") != std::string::npos);
        EXPECT_TRUE(specified) << r.out;
    }
}

} // namespace
