// The data pass: stored copies and their progress reports, the garble step, the output
// writer, the verdict, test_entry with the entry gate.
#include "tests/unit/decode_fixture.h"

#include "pack/encoder.h"

#include <gtest/gtest.h>

namespace
{

// Drives the data pass over hand-built entries and checks the console text, the restored bytes,
// the progress reports and where the archive stream ends up. Most tests fill an EntryCase and read
// the EntryOutcome of run_entry; the short-write and gate tests set the global state themselves
// inside a child process. The test data comes from pattern, whose i / 300 term matters: i * 13
// alone repeats every 256 bytes, and 26,624 is a multiple of 256, so all full blocks would be
// equal and a swapped or repeated one would go unnoticed.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s.push_back((char)(i * 13 + i / 300));
    return s;
}

TEST(DecodeDataPass, StoredCopyReportsEachBlock)
{
    struct Case {
        size_t size;
        const char *progress;
    };
    // Each progress line holds total, done and left. One report comes before the copy, one after
    // each block of up to 26,624 bytes and one at the end: no block gives two lines, one block
    // three, and 26,625 bytes, which need a second block for the last byte, four.
    const Case cases[] = {
        {0, "0 0 0\n0 0 0\n"},
        {26624, "26624 0 26624\n26624 26624 0\n26624 26624 0\n"},
        {26625, "26625 0 26625\n26625 26624 1\n26625 26625 0\n26625 26625 0\n"},
    };
    for (const Case &c : cases) {
        EntryCase e;
        e.data = pattern(c.size);
        e.method = 0;
        e.original_size = (int32_t)c.size;
        e.file_crc = crc_of(e.data);
        e.display_program = true;
        EntryOutcome o = run_entry(e);
        EXPECT_EQ(o.console, "OK   \n") << c.size;
        EXPECT_EQ(o.progress, c.progress) << c.size;
        EXPECT_EQ(o.written, e.data) << c.size;
        EXPECT_EQ(o.position, (long)c.size) << c.size;
        EXPECT_EQ(o.left, 0) << c.size;
    }
}

TEST(DecodeDataPass, StoredDataLongerThanTheEntryIsCutAtItsSize)
{
    // A header whose stored data holds more than original_size bytes: the file gets exactly
    // original_size of them, judged by the CRC, and the stream stands behind all of them.
    EntryCase e;
    e.data = pattern(30000);
    e.method = 0;
    // The cut falls 76 bytes into the second block of 26,624, so a block that is only partly
    // wanted is covered too. The remaining 3,300 data bytes are passed over without being written.
    e.original_size = 26700;
    e.file_crc = crc_of(e.data.substr(0, 26700));
    EntryOutcome o = run_entry(e);
    EXPECT_EQ(o.console, "OK   \n");
    EXPECT_TRUE(o.written == e.data.substr(0, 26700));
    EXPECT_EQ(o.position, 30000L);
}

TEST(DecodeDataPass, GarbledEntriesWithShortAndLongerPasswords)
{
    struct Case {
        const char *name;
        int method;
        const char *password; // used to garble
        const char *given;    // given with switch g
        const char *console;
    };
    // The wrong password differs only in its last character, so two of three bytes still come out
    // right and the CRC has to catch the rest.
    const Case cases[] = {
        {"stored, one character", 0, "k", "k", "OK   \n"},
        {"stored, three characters over block ends", 0, "xyz", "xyz", "OK   \n"},
        {"compressed, three characters", 1, "xyz", "xyz", "OK   \n"},
        {"stored, wrong password", 0, "xyz", "xyq", "Data error!\n"},
    };
    // Three full blocks and 11 bytes. 26,624 leaves a remainder of 2 when divided by 3, so a
    // three-character password does not line up with the blocks: its position has to carry over
    // from one block to the next, or the second block would come out wrong.
    std::string plain = pattern(3 * 26624 + 11);
    for (const Case &c : cases) {
        // Garbling is applied to the compressed bytes, so they must be unscrambled before they are
        // decoded. The CRC and the original size belong to the plain data.
        std::string stored = c.method ? kovpack::compress(plain, 2) : plain;
        kovpack::garble(stored, c.password, 0x9C);
        EntryCase e;
        e.data = stored;
        e.method = c.method;
        e.original_size = (int32_t)plain.size();
        e.file_crc = crc_of(plain);
        e.garbled = true;
        e.modifier = 0x9C;
        e.password = c.given;
        EntryOutcome o = run_entry(e);
        EXPECT_EQ(o.console, c.console) << c.name;
        if (std::string(c.console) == "OK   \n") {
            EXPECT_EQ(o.written, plain) << c.name;
        }
    }
}

TEST(DecodeDataPass, GarbledTableFailureBlamesThePassword)
{
    // A code-length code of one symbol of length 1, garbled with the password given.
    BitWriter w;
    // A block of one symbol, whose single code of length 1 fills just half the code space, which
    // the table builder refuses. The 32 zero bits behind it keep the input from running out before
    // the table is read.
    w.put(1, 16);
    put_aux_lengths(w, {1}, 3);
    w.put(0, 32);
    std::string stored = w.bytes;
    kovpack::garble(stored, "pw", 7);
    EntryCase e;
    e.data = stored;
    e.original_size = 10;
    e.garbled = true;
    e.modifier = 7;
    // This is the right password, so the bad table is in the data itself. The message names the
    // password all the same, because a garbled entry cannot tell the two causes apart.
    e.password = "pw";
    EntryOutcome o = run_entry(e);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.console, "\nBad file data or bad password\n");
}

TEST(DecodeDataPass, TextFromForeignHostsIsCutToSevenBits)
{
    std::string data = "caf\xe9 \xff\x80 end\n";
    // Clearing the top bit turns E9 into 69, FF into 7F and 80 into a zero byte. That zero sits
    // inside the text, so the comparison needs whole strings with their lengths, not C strings.
    std::string cut = data;
    for (char &ch : cut)
        ch = (char)(ch & 0x7f);
    struct Case {
        const char *name;
        uint16_t type;
        uint8_t host;
        std::string written;
    };
    const Case cases[] = {
        {"text from AMIGA", KOV_TYPE_TEXT, 3, cut},
        {"text from MS-DOS", KOV_TYPE_TEXT, KOV_HOST_MSDOS, data},
        {"binary from AMIGA", KOV_TYPE_BINARY, 3, data},
        // A POSIX host is itself a UNIX host: its entries keep their 8-bit text.
        {"text from UNIX", KOV_TYPE_TEXT, KOV_HOST_UNIX, data},
    };
    for (const Case &c : cases) {
        EntryCase e;
        e.data = data;
        e.method = 0;
        e.original_size = (int32_t)data.size();
        e.file_crc = crc_of(data); // over the uncut bytes
        e.file_type = c.type;
        e.host_os = c.host;
        EntryOutcome o = run_entry(e);
        EXPECT_EQ(o.console, "OK   \n") << c.name;
        EXPECT_EQ(o.written, c.written) << c.name;
    }
}

TEST(DecodeDataPass, VerdictsAndFatalReads)
{
    struct Case {
        const char *name;
        EntryCase e;
        int code;
        const char *console;
    };
    EntryCase dir_ok;
    dir_ok.file_type = KOV_TYPE_DIRECTORY;
    dir_ok.data = "";
    dir_ok.display_program = true;
    // Copied before the CRC is changed, so the two directory cases differ in nothing else.
    EntryCase dir_bad = dir_ok;
    dir_bad.file_crc = 1;
    EntryCase wrong_crc;
    wrong_crc.method = 0;
    wrong_crc.data = "abc";
    wrong_crc.original_size = 3;
    wrong_crc.file_crc = crc_of("abd");
    EntryCase short_file;
    short_file.method = 0;
    short_file.data = "abc";
    // With nothing behind the data the file really ends after three bytes, while the header
    // promises ten.
    short_file.behind = "";
    short_file.compressed_size = 10;
    short_file.original_size = 10;
    EntryCase long_msg;
    long_msg.method = 0;
    long_msg.data = "abc";
    long_msg.original_size = 3;
    long_msg.file_crc = crc_of("abc");
    long_msg.long_messages = true;
    long_msg.test_entry = true;
    long_msg.write_file = false;
    long_msg.name = "DIR\\NAME.TXT";
    const Case cases[] = {
        {"directory with CRC 0", dir_ok, 0, "OK   \n"},
        {"directory with another CRC", dir_bad, 0, "Data error!\n"},
        {"stored data with a wrong CRC", wrong_crc, 0, "Data error!\n"},
        {"a file that ends inside stored data", short_file, 1,
         "\nCan't read file!  Damaged file?\n"},
        {"a test with switch k", long_msg, 0, "Testing DIR\\NAME.TXT,          3 bytes, OK   \n"},
    };
    for (const Case &c : cases) {
        EntryOutcome o = run_entry(c.e);
        // A failed CRC is a verdict on one entry and leaves the exit code at 0; data that cannot
        // be read ends the run with 1.
        EXPECT_EQ(o.code, c.code) << c.name;
        EXPECT_EQ(o.console, c.console) << c.name;
        // The directory cases ask for the display program and still report nothing: they have no
        // data to show progress for.
        EXPECT_EQ(o.progress, "") << c.name;
    }
}

// Carries the directory path into the child with one letter added, T for text or B for binary; the
// child reads the file type from that letter and strips it again to get the path.
struct FullDisk {
    std::string dir;
};

TEST(DecodeDataPass, ShortWriteIsFatal)
{
    // Larger than the output stream's ring of blocks, whose writes are reported a few
    // blocks late: the failure still ends the data pass.
    TempDir dir;
    std::string data = pattern(1 << 20);
    write_file(dir.file("archive"), data);
    for (uint16_t type : {KOV_TYPE_BINARY, KOV_TYPE_TEXT}) {
        FullDisk f{dir.path + (type == KOV_TYPE_TEXT ? "T" : "B")};
        // A lambda passed as a plain function pointer can capture nothing, so everything the child
        // needs travels through the argument.
        RunResult r = run_in_child(
            [](void *arg) {
                FullDisk *d = (FullDisk *)arg;
                reset_run_state();
                crc_build_table();
                banner_shown = true;
                options.no_indicator = true;
                std::string base = d->dir.substr(0, d->dir.size() - 1);
                archive.file = fs_open((base + "/archive").c_str(), "rb");
                header.file_type = d->dir.back() == 'T' ? KOV_TYPE_TEXT : KOV_TYPE_BINARY;
                header.compressed_size = 1 << 20;
                header.original_size = 1 << 20;
                // Writes beyond 1,000 bytes fail from here on, which stands in for a full disk
                // while the entry holds 1,048,576 bytes. It is set in the child, so the test
                // program itself keeps writing normally.
                FileSizeLimit full(1000);
                output_file = fs_open((base + "/out").c_str(), "wb");
                run_data_pass();
                fs_close(output_file);
            },
            &f);
        EXPECT_EQ(r.code, 1) << type;
        EXPECT_EQ(r.out, "\nCan't write file!  Disk full?\n") << type;
    }
}

TEST(DecodeGate, RefusesWhatThisRunCannotRestore)
{
    struct Case {
        const char *name;
        bool garbled;
        bool switch_g;
        uint8_t host;
        bool long_names;
        bool switch_j;
        const char *console;
    };
    // The garbled check comes first: a garbled WIN95 entry that fails both tests gets the
    // encryption message alone. Hosts 10 and 11 need long names or switch j, and either is enough.
    const Case cases[] = {
        {"garbled without g", true, false, 0, true, false, "File is encrypted, Skipped A.B\n"},
        {"garbled WIN95 without g, long names or j", true, false, 10, false, false,
         "File is encrypted, Skipped A.B\n"},
        {"WIN95 without long names or j", false, false, 10, false, false,
         "Requires WIN95 DOS support or -j option, Skipped A.B\n"},
        {"WIN32 without long names or j", false, false, 11, false, false,
         "Requires WIN95 DOS support or -j option, Skipped A.B\n"},
        {"WIN95 with long names", false, false, 10, true, false, "Testing A.B, OK   \n"},
        {"WIN32 with j", false, false, 11, false, true, "Testing A.B, OK   \n"},
        {"UNIX without long names", false, false, 2, false, false, "Testing A.B, OK   \n"},
        {"garbled with g", true, true, 0, true, false, "Testing A.B, OK   \n"},
    };
    struct GateRun {
        const Case *c;
        std::string path;
        int result;
    };
    TempDir dir;
    // The entry is the first four bytes; NEXT stands where the following header would, and reading
    // it back shows the position of the stream.
    write_file(dir.file("archive"), "DATANEXT");
    for (const Case &c : cases) {
        GateRun run{&c, dir.file("archive"), 0};
        RunResult r = run_in_child(
            [](void *arg) {
                GateRun *g = (GateRun *)arg;
                reset_run_state();
                crc_build_table();
                options.no_indicator = true;
                options.unscramble = g->c->switch_g;
                options.garble_password = "p";
                options.process_win95 = g->c->switch_j;
                long_names_in_use = g->c->long_names;
                archive.file = fs_open(g->path.c_str(), "rb");
                strcpy(header.entry_name, "A.B");
                header.is_garbled = g->c->garbled;
                header.host_os = g->c->host;
                header.compressed_size = 4;
                header.original_size = 4;
                std::string plain = "DATA";
                // The archive holds plain DATA in every case. Unscrambling it gives the same bytes
                // as garbling it, so the CRC of a garbled case is taken over the garbled form, and
                // the entry then passes as OK.
                if (g->c->garbled)
                    kovpack::garble(plain, "p", 0);
                header.file_crc = crc_of(plain);
                int result = test_entry();
                // The stream stands behind the entry's data either way.
                char next[5] = {0};
                // Four bytes go into a zeroed array of five, which keeps the text terminated for
                // the print below.
                fs_read(archive.file, next, 4);
                con_printf("%d %s", result, next);
            },
            &run);
        // The expected result follows from the message: test_entry returns 0 for a skipped entry
        // and 1 for a tested one, and NEXT must follow in both cases.
        bool refused = std::string(c.console).find("Skipped") != std::string::npos;
        EXPECT_EQ(r.out, std::string(c.console) + (refused ? "0 NEXT" : "1 NEXT")) << c.name;
    }
}

} // namespace
