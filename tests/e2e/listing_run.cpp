// Listings and name selection end to end: the real self-extractor with -l, -v, -p and file
// arguments, and the same selection in test and extract runs.
#include "tests/e2e/sfx_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kovpack::ArchiveSpec;
using kovpack::EntrySpec;

namespace
{

// The defaults give a plain entry that lists as "A--W" with the date in stamp. Fields not set here
// keep the defaults of EntrySpec, and callers change them on the returned copy before adding it.
EntrySpec entry(const std::string &name, const std::string &data, uint16_t access_mode = 0x20,
                uint32_t stamp = sample_time)
{
    EntrySpec e;
    e.name = name;
    e.data = data;
    e.access_mode = access_mode;
    e.modified_time = stamp;
    return e;
}

// The length and contents are tied to literals further down: the CRC A0A5D3BA, the size 7000 and
// the sums 7135 and 7026 must change with them.
const std::string packed_data(7000, 'a');

// Seven entries that between them fill every column in its different forms.
ArchiveSpec listing_archive()
{
    // The order matters: verbose listings number the entries from 1 in this order, and
    // packed_size() picks PACKED.DAT by its index 4.
    ArchiveSpec a = sample_archive();
    a.entries.push_back(entry("README.TXT", std::string(100, 'r')));
    // The stamp 0 must list as "80-00-00 00:00:00", and mode 0x21 as "A--R". The data is two lines
    // of 10 bytes, hence the size 20.
    EntrySpec manual = entry("DOCS\\MANUAL.TXT", "line one\r\nline two\r\n", 0x21, 0);
    manual.file_type = 1;
    // The escape and bell characters show whether the listing filters comments: each becomes '?'
    // unless -a is given.
    manual.comment = "Manual \x1b[1mfirst\x07";
    a.entries.push_back(manual);
    a.entries.push_back(entry("LONGFILENAME.TXT", "long", 0x27));
    EntrySpec unix_entry = entry("UNIX.BIN", "unix!");
    // With this host the listing leaves the attribute column blank, although the mode is still
    // 0x20.
    unix_entry.host_os = 2;
    a.entries.push_back(unix_entry);
    EntrySpec packed = entry("DOCS\\PACKED.DAT", packed_data);
    packed.method = 1;
    a.entries.push_back(packed);
    EntrySpec secret = entry("SECRET.BIN", "secret");
    secret.password = "pw";
    a.entries.push_back(secret);
    // An empty entry must list the ratio 0.000 rather than divide by its size of zero.
    a.entries.push_back(entry("EMPTY.DAT", "", 0x00));
    return a;
}

// The compressed size of PACKED.DAT is the encoder's; the test takes it from the stored bytes.
int32_t packed_size()
{
    ArchiveSpec a = listing_archive();
    const EntrySpec &e = a.entries[4];
    std::string bytes = kovpack::entry_bytes(e);
    // id, size, 30-byte fixed part, name and comment with their zeros, CRC, extended size
    return (int32_t)(bytes.size() - (4 + 30 + e.name.size() + 1 + e.comment.size() + 1 + 4 + 2));
}

std::string numbers(int32_t original, int32_t compressed, const char *ratio, const char *date,
                    const char *crc, const char *attr, const char *letters)
{
    char buf[128];
    // %4s turns an empty attr into four blanks, so the columns after it stay in place. The casts
    // match %ld, since int32_t need not be long.
    snprintf(buf, sizeof buf, "%10ld %10ld %s %s %s %4s %s\n", (long)original, (long)compressed,
             ratio, date, crc, attr, letters);
    return buf;
}

const char *const stamp = "09-05-12 10:20:30";

// Thousandths rounded to the nearest, for sizes small enough to need no scaling.
std::string ratio_text(long part, long whole)
{
    // Adding half of whole before dividing rounds to the nearest: 2 of 3 gives (2000 + 1) / 3 =
    // 667, shown as 0.667. whole must not be zero, so the row of the empty entry uses a literal
    // instead.
    unsigned r = (unsigned)((1000 * part + whole / 2) / whole);
    char buf[16];
    snprintf(buf, sizeof buf, "%u.%03u", r / 1000, r % 1000);
    return buf;
}

std::string packed_numbers()
{
    int32_t c = packed_size();
    return numbers(7000, c, ratio_text(c, 7000).c_str(), stamp, "A0A5D3BA", "A--W", "B+1 ");
}

std::string totals(int count, long original, long compressed, const char *ratio)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%6d files %10ld %10ld %s\n", count, original, compressed, ratio);
    return totals_dashes + buf;
}

struct ListingTest : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        write_native(dir, "x.sfx", kovpack::self_extractor_bytes(native_stub(), listing_archive()));
    }
    RunResult run(const std::vector<std::string> &args) { return run_sfx(dir, "x.sfx", args); }
};

std::string all_totals()
{
    int32_t c = packed_size();
    // 7135 is 100 + 20 + 4 + 5 + 7000 + 6 + 0. Apart from PACKED.DAT the entries are stored at
    // full size, which gives the 135. The ratio is taken from the sums, not averaged over the
    // rows.
    return totals(7, 7135, 135 + c, ratio_text(135 + c, 7135).c_str());
}

TEST_F(ListingTest, PlainListingOfEveryEntry)
{
    // The expected text is built from packed_size(), so a size outside this range stops the test
    // here instead of ending in a confusing text mismatch.
    ASSERT_GT(packed_size(), 0);
    ASSERT_LT(packed_size(), 7000);
    RunResult r = run({"-l"});
    // The plain form drops the directory and the comment. A name longer than the 12-character
    // column gets a line of its own, and its numbers follow on the next line behind blanks of the
    // column's width.
    EXPECT_EQ(r.out,
              processing("./x.sfx") + date_line + plain_head + "README.TXT   " +
                  numbers(100, 100, "1.000", stamp, "D5CA028F", "A--W", "B 0 ") + "MANUAL.TXT   " +
                  numbers(20, 20, "1.000", "80-00-00 00:00:00", "DA84E5D4", "A--R", "T+0 ") +
                  "LONGFILENAME.TXT\n             " +
                  numbers(4, 4, "1.000", stamp, "3B97A968", "ASHR", "B 0 ") + "UNIX.BIN     " +
                  numbers(5, 5, "1.000", stamp, "C0600B9D", "", "B 0 ") + "PACKED.DAT   " +
                  packed_numbers() + "SECRET.BIN   " +
                  numbers(6, 6, "1.000", stamp, "5CA2E8E5", "A--W", "B 0G") + "EMPTY.DAT    " +
                  numbers(0, 0, "0.000", stamp, "00000000", "---W", "B 0 ") + all_totals());
    EXPECT_EQ(r.code, 0);
}

std::string verbose_listing_text(const std::string &comment_line)
{
    // The verbose form keeps the full path, and a comment adds a line between name and numbers.
    // That line is the one part that differs between the runs with and without -a, so it is the
    // parameter.
    return processing("./x.sfx") + date_line + verbose_head + "001) README.TXT  \n011 MS-DOS   " +
           numbers(100, 100, "1.000", stamp, "D5CA028F", "A--W", "B 0 ") +
           "002) DOCS\\MANUAL.TXT\n" + comment_line + "\n011 MS-DOS   " +
           numbers(20, 20, "1.000", "80-00-00 00:00:00", "DA84E5D4", "A--R", "T+0 ") +
           "003) LONGFILENAME.TXT\n011 MS-DOS   " +
           numbers(4, 4, "1.000", stamp, "3B97A968", "ASHR", "B 0 ") +
           "004) UNIX.BIN    \n011 UNIX     " +
           numbers(5, 5, "1.000", stamp, "C0600B9D", "", "B 0 ") +
           "005) DOCS\\PACKED.DAT\n011 MS-DOS   " + packed_numbers() +
           "006) SECRET.BIN  \n011 MS-DOS   " +
           numbers(6, 6, "1.000", stamp, "5CA2E8E5", "A--W", "B 0G") +
           "007) EMPTY.DAT   \n011 MS-DOS   " +
           numbers(0, 0, "0.000", stamp, "00000000", "---W", "B 0 ") + all_totals();
}

TEST_F(ListingTest, VerboseListingWithComments)
{
    RunResult shown = run({"-v"});
    EXPECT_EQ(shown.out, verbose_listing_text("Manual ?[1mfirst?"));
    EXPECT_EQ(shown.code, 0);

    RunResult raw = run({"-v", "-a"});
    EXPECT_EQ(raw.out, verbose_listing_text("Manual \x1b[1mfirst\x07"));
    EXPECT_EQ(raw.code, 0);
}

TEST_F(ListingTest, FileArgumentsSelectWithGapsInTheNumbers)
{
    RunResult r = run({"-v", "docs\\*.*", "SECRET.BIN"});
    // Entries keep their archive numbers 2, 5 and 6, while the totals cover the selection: 20 +
    // 7000 + 6 = 7026. The lower-case pattern matches the upper-case directory.
    EXPECT_EQ(r.out, processing("./x.sfx") + date_line + verbose_head +
                         "002) DOCS\\MANUAL.TXT\nManual ?[1mfirst?\n011 MS-DOS   " +
                         numbers(20, 20, "1.000", "80-00-00 00:00:00", "DA84E5D4", "A--R", "T+0 ") +
                         "005) DOCS\\PACKED.DAT\n011 MS-DOS   " + packed_numbers() +
                         "006) SECRET.BIN  \n011 MS-DOS   " +
                         numbers(6, 6, "1.000", stamp, "5CA2E8E5", "A--W", "B 0G") +
                         totals(3, 7026, 26 + packed_size(),
                                ratio_text(26 + packed_size(), 7026).c_str()));
    EXPECT_EQ(r.code, 0);
}

TEST_F(ListingTest, MatchWithPathnameListsTheTopLevelOnly)
{
    RunResult r = run({"-l", "-p"});
    // Without file arguments -p leaves out both entries under DOCS, so the sum is 100 + 4 + 5 + 6
    // + 0 = 115.
    EXPECT_EQ(r.out,
              processing("./x.sfx") + date_line + plain_head + "README.TXT   " +
                  numbers(100, 100, "1.000", stamp, "D5CA028F", "A--W", "B 0 ") +
                  "LONGFILENAME.TXT\n             " +
                  numbers(4, 4, "1.000", stamp, "3B97A968", "ASHR", "B 0 ") + "UNIX.BIN     " +
                  numbers(5, 5, "1.000", stamp, "C0600B9D", "", "B 0 ") + "SECRET.BIN   " +
                  numbers(6, 6, "1.000", stamp, "5CA2E8E5", "A--W", "B 0G") + "EMPTY.DAT    " +
                  numbers(0, 0, "0.000", stamp, "00000000", "---W", "B 0 ") +
                  totals(5, 115, 115, "1.000"));
    EXPECT_EQ(r.code, 0);
}

TEST_F(ListingTest, SelectionOfNothingPrintsNoHead)
{
    for (const char *command : {"-l", "-v"}) {
        // "*." asks for names without an extension, and the archive has none. An empty selection
        // prints the plain file count in place of column heads and totals, and is not an error.
        RunResult r = run({command, "NOTHING.*", "*.", "DOCS\\SUB\\*.*"});
        EXPECT_EQ(r.out, processing("./x.sfx") + date_line + "     0 file(s)\n") << command;
        EXPECT_EQ(r.code, 0);
    }
}

TEST_F(ListingTest, SelectionAppliesToTestRuns)
{
    // README.TXT is named twice in different case but must be tested and counted once.
    RunResult r = run({"-t", "-i", "README.TXT", "unix.bin", "readme.txt"});
    EXPECT_EQ(r.out, processing("./x.sfx") + date_line +
                         "Testing README.TXT, OK   \nTesting UNIX.BIN, OK   \n     2 file(s)\n");
    EXPECT_EQ(r.code, 0);
}

TEST_F(ListingTest, SelectionAppliesToExtractRuns)
{
    TempDir out;
    RunOptions opts;
    opts.cwd = out.path;
    // The extractor is started by its full path from another directory: the files must land in the
    // current directory, not beside the extractor. Without -p, "*.TXT" also takes the file under
    // DOCS.
    RunResult r = run_program(dir.file("x.sfx"), {"-y", "-i", "*.TXT"}, opts);
    EXPECT_EQ(r.out, processing(dir.file("x.sfx")) + date_line +
                         "Extracting README.TXT, OK   \n"
                         "Extracting DOCS\\MANUAL.TXT, OK   \n"
                         "Extracting LONGFILENAME.TXT, OK   \n"
                         "     3 file(s)\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file(out.file("README.TXT")), std::string(100, 'r'));
    EXPECT_EQ(read_file(out.file("DOCS/MANUAL.TXT")), "line one\r\nline two\r\n");
    EXPECT_TRUE(file_exists_on_disk(out.file("LONGFILENAME.TXT")));
    for (const char *absent : {"UNIX.BIN", "DOCS/PACKED.DAT", "SECRET.BIN", "EMPTY.DAT"})
        EXPECT_FALSE(file_exists_on_disk(out.file(absent))) << absent;
}

} // namespace
