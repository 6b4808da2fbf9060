// The listing's head, entry lines and sums, byte for byte as the console shows them, and its
// attribute column.
#include "archive/reader.h"
#include "common/state.h"
#include "platform/platform.h"
#include "process/listing.h"
#include "tests/support/expected_text.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

// A sample entry's numbers, from the Original column up to the Attr column.
const std::string sample_numbers = "      7225       3083 0.427 09-05-12 10:20:30 1A2B3C4D ";

// One archive entry as the test puts it into the header. The defaults are the sample entry behind
// sample_numbers (3083 / 7225 = 0.4267, shown as 0.427), so a test sets just the fields it is
// about and can still compare against that text.
struct Entry {
    std::string name;
    std::string comment;
    bool native_start =
        true; // name_start found from the name, as the reader does for a native host
    // Read only when native_start is false; otherwise the offset is worked out from the name.
    int16_t name_start = 0;
    uint8_t host_os = 0;
    uint8_t archiver_version = 11;
    uint16_t file_type = 0;
    uint16_t method = 1;
    bool garbled = false;
    int32_t original_size = 7225;
    int32_t compressed_size = 3083;
    uint32_t crc = 0x1A2B3C4D;
    uint16_t access_mode = 0x20;
    // DOS packed date and time. The high word 0x3AAC holds year 29 after 1980, month 5, day 12;
    // the low word 0x528F holds hour 10, minute 20 and 15 two-second units, which is 30 seconds.
    uint32_t modified = 0x3AAC528F; // 2009-05-12 10:20:30
    // The verbose listing shows it with three digits, so 4 comes out as "004)". The plain listing
    // does not show it.
    int32_t number = 1;
};

// What one child run lists: the two switches and the entries in the order they are printed.
struct Listing {
    bool verbose = false;
    bool raw_comments = false;
    std::vector<Entry> entries;
};

// Lists the entries as the driver does: one call per entry, counting after each.
void list_entries(void *arg)
{
    const Listing &l = *(const Listing *)arg;
    // The reset comes before the switches are set, so that it cannot undo them.
    reset_run_state();
    verbose_listing = l.verbose;
    options.raw_comments = l.raw_comments;
    for (const Entry &e : l.entries) {
        strcpy(header.entry_name, e.name.c_str());
        strcpy(header.entry_comment, e.comment.c_str());
        // find_name_start works on the copy in the header, so the name has to be copied first.
        header.name_start =
            e.native_start ? (int16_t)find_name_start(header.entry_name) : e.name_start;
        // A zero or negative offset leaves the base name at the start of the stored name. With
        // "ABC.TXT", offset 3 gives ".TXT" while -5 gives "ABC.TXT".
        header.base_name = header.entry_name + (header.name_start > 0 ? header.name_start : 0);
        header.host_os = e.host_os;
        header.archiver_version = e.archiver_version;
        header.file_type = e.file_type;
        header.method = e.method;
        header.is_garbled = e.garbled;
        header.original_size = e.original_size;
        header.compressed_size = e.compressed_size;
        header.file_crc = e.crc;
        header.access_mode = e.access_mode;
        header.modified_time = e.modified;
        // Nothing else in this loop prints a head or adds to the sums, so both the head in the
        // expected text and the figures printed below come out of this call.
        print_list_line(e.number);
        totals.entries_processed++;
    }
    con_printf("[sums %lu %lu]", (unsigned long)totals.original_total,
               (unsigned long)totals.compressed_total);
}

// Lists the entries in a child and returns its console text. The cast drops const only to fit the
// void pointer; list_entries turns it back into a const reference. A wrong exit code is recorded
// without stopping, so the text still gets compared.
std::string run_listing(const Listing &l)
{
    RunResult r = run_in_child(list_entries, (void *)&l);
    EXPECT_EQ(r.code, 0);
    return r.out;
}

Entry readme(const std::string &name = "README.TXT")
{
    Entry e;
    e.name = name;
    return e;
}

// The name column is 12 wide plus a blank. In the tail, B is the type letter, the blank after it
// is where "+" would stand, 1 is the method, and the last blank is where G would mark a garbled
// entry.
TEST(ListingLines, SampleEntryPlain)
{
    Listing l;
    l.entries = {readme()};
    EXPECT_EQ(run_listing(l), plain_head + "README.TXT   " + sample_numbers +
                                  "A--W B 1 \n"
                                  "[sums 7225 3083]");
}

// The verbose form takes two lines: the number with the whole stored name, then the archiver
// version in three digits and the host name padded to 8. The "+" is there because the name has a
// directory part, even though this form already shows it.
TEST(ListingLines, SampleEntryVerbose)
{
    Listing l;
    l.verbose = true;
    l.entries = {readme("DOCS\\README.TXT")};
    EXPECT_EQ(run_listing(l), verbose_head +
                                  "001) DOCS\\README.TXT\n"
                                  "011 MS-DOS   " +
                                  sample_numbers +
                                  "A--W B+1 \n"
                                  "[sums 7225 3083]");
}

// The second size takes the original sum to 7225 + 2147483000 = 2147490225, past the largest
// signed 32-bit value, so a signed 32-bit total would show up here. The numbers 1 and 4 leave a
// gap, and the head must still appear just once.
TEST(ListingLines, HeadOnceAndSumsOverEveryListedEntry)
{
    Listing l;
    l.entries = {readme("A.TXT"), readme("DOCS\\B.TXT")};
    l.entries[0].number = 1;
    l.entries[1].number = 4;
    l.entries[1].original_size = 2147483000;
    l.entries[1].compressed_size = 1000;
    EXPECT_EQ(run_listing(l),
              plain_head + "A.TXT        " + sample_numbers +
                  "A--W B 1 \n"
                  "B.TXT        2147483000       1000 0.000 09-05-12 10:20:30 1A2B3C4D A--W B+1 \n"
                  "[sums 2147490225 4083]");

    l.verbose = true;
    EXPECT_EQ(run_listing(l),
              verbose_head + "001) A.TXT       \n011 MS-DOS   " + sample_numbers +
                  "A--W B 1 \n"
                  "004) DOCS\\B.TXT  \n"
                  "011 MS-DOS   2147483000       1000 0.000 09-05-12 10:20:30 1A2B3C4D A--W B+1 \n"
                  "[sums 2147490225 4083]");
}

// A name and the text expected between the listing's head and the Original column.
struct NameCase {
    const char *name;
    bool verbose;
    const char *first_column;
};

// In the plain form a base name of 13 characters no longer fits the column: it gets a line of its
// own and the numbers follow below, indented by the column's width. The directory part does not
// count towards that width. The verbose form pads short names to 12 and lets longer ones run on,
// since the line ends there anyway.
TEST(ListingLines, NameColumnWidth)
{
    const NameCase cases[] = {
        {"ABCDEFGH.TXT", false, "ABCDEFGH.TXT "},
        {"ABCDEFGHI.TXT", false, "ABCDEFGHI.TXT\n             "},
        {"LONG\\DIRECTORY\\ABCDEFGH.TXT", false, "ABCDEFGH.TXT "},
        {"A", false, "A            "},
        {"ABCDEFGHI.TXT", true, "001) ABCDEFGHI.TXT\n011 MS-DOS   "},
        {"A", true, "001) A           \n011 MS-DOS   "},
    };
    for (const NameCase &c : cases) {
        Listing l;
        l.verbose = c.verbose;
        l.entries = {readme(c.name)};
        const std::string &head = c.verbose ? verbose_head : plain_head;
        // These names go through find_name_start, so "+" is expected just where the name holds a
        // backslash.
        bool in_directory = strchr(c.name, '\\') != nullptr;
        EXPECT_EQ(run_listing(l), head + c.first_column + sample_numbers + "A--W B" +
                                      (in_directory ? "+" : " ") + "1 \n[sums 7225 3083]")
            << c.name;
    }
}

// The comment goes between the name line and the numbers, with a newline added behind it. Escape
// and bell turn into "?", while tab, carriage return and line feed pass through. With raw_comments
// set, the same bytes come out unchanged.
TEST(ListingLines, VerboseCommentLine)
{
    const std::string comment = "Read\x1b[1mme\tfirst\r\nnow\x07";
    Listing l;
    l.verbose = true;
    l.entries = {readme()};
    l.entries[0].comment = comment;
    const std::string tail = "011 MS-DOS   " + sample_numbers + "A--W B 1 \n[sums 7225 3083]";
    EXPECT_EQ(run_listing(l),
              verbose_head + "001) README.TXT  \n" + "Read?[1mme\tfirst\r\nnow?\n" + tail);
    l.raw_comments = true;
    EXPECT_EQ(run_listing(l), verbose_head + "001) README.TXT  \n" + comment + "\n" + tail);
}

// The tail of an entry's line: the Attr column and the letters.
struct FieldCase {
    const char *what;
    uint8_t host_os;
    uint16_t access_mode, file_type, method;
    bool garbled;
    int16_t name_start;
    const char *host_column;  // verbose
    const char *plain_column; // plain: the name column
    const char *tail;
};

// Hosts 0, 10 and 11 show the attribute letters; host 2 and numbers past the table leave that
// column blank whatever access_mode holds. Types 0 and 1 give B and T, and 2, 3 and 9 give D. A
// two-digit method is printed whole and pushes the line's end along. "+" appears for a positive
// name offset only.
TEST(ListingLines, HostAttributesAndLetters)
{
    const FieldCase cases[] = {
        {"UNIX entry", 2, 0x21, 0, 1, false, 0, "UNIX    ", "ABC.TXT      ", "     B 1 \n"},
        {"WIN95 entry", 10, 0x27, 0, 1, false, 0, "WIN95   ", "ABC.TXT      ", "ASHR B 1 \n"},
        {"WIN32 entry", 11, 0x00, 0, 1, false, 0, "WIN32   ", "ABC.TXT      ", "---W B 1 \n"},
        {"host beyond the table", 12, 0x20, 0, 1, false, 0, "?       ", "ABC.TXT      ",
         "     B 1 \n"},
        {"host 255", 255, 0x20, 0, 1, false, 0, "?       ", "ABC.TXT      ", "     B 1 \n"},
        {"text, garbled", 0, 0x20, 1, 1, true, 0, "MS-DOS  ", "ABC.TXT      ", "A--W T 1G\n"},
        {"directory", 0, 0x30, 3, 0, false, 0, "MS-DOS  ", "ABC.TXT      ", "A--W D 0 \n"},
        {"type 2 shows slot 3", 0, 0x20, 2, 1, false, 0, "MS-DOS  ", "ABC.TXT      ",
         "A--W D 1 \n"},
        {"type 9 shows slot 3", 0, 0x20, 9, 1, false, 0, "MS-DOS  ", "ABC.TXT      ",
         "A--W D 1 \n"},
        {"method of two digits", 0, 0x20, 0, 12, false, 0, "MS-DOS  ", "ABC.TXT      ",
         "A--W B 12 \n"},
        {"foreign name offset", 2, 0x20, 0, 1, false, 3, "UNIX    ", ".TXT         ",
         "     B+1 \n"},
        {"negative name offset", 2, 0x20, 0, 1, false, -5, "UNIX    ", "ABC.TXT      ",
         "     B 1 \n"},
    };
    for (const FieldCase &c : cases) {
        for (bool verbose : {false, true}) {
            Listing l;
            l.verbose = verbose;
            Entry e = readme("ABC.TXT");
            e.host_os = c.host_os;
            e.access_mode = c.access_mode;
            e.file_type = c.file_type;
            e.method = c.method;
            e.garbled = c.garbled;
            // Makes list_entries take name_start from the case instead of finding it from the
            // name, which has no directory and could not give 3 or -5.
            e.native_start = false;
            e.name_start = c.name_start;
            l.entries = {e};
            std::string expected;
            // The verbose line shows the whole stored name, so the name offset changes only its
            // "+" and not the name as it does in the plain column.
            if (verbose)
                expected = verbose_head + "001) ABC.TXT     \n011 " + c.host_column + " ";
            else
                expected = plain_head + c.plain_column;
            EXPECT_EQ(run_listing(l), expected + sample_numbers + c.tail + "[sums 7225 3083]")
                << c.what << (verbose ? " (verbose)" : "");
        }
    }
}

// Bits 0x20, 0x04 and 0x02 give A, S and H, or a dash when clear; 0x01 gives R, or W when clear.
// So 0x27 reads "ASHR" and 0x03 reads "--HR". 0xFFD8 is every bit except those four.
TEST(ListingAttributes, OneLetterPerRestoredBit)
{
    struct {
        uint16_t mode;
        const char *text;
    } cases[] = {
        {0x00, "---W"}, {0x20, "A--W"}, {0x27, "ASHR"},
        {0x03, "--HR"}, {0x04, "-S-W"}, {0xFFD8, "---W"}, // directory and unknown bits are ignored
    };
    for (const auto &c : cases) {
        // Filled with z so that a position left unwritten shows in the comparison.
        char buf[5] = "zzzz";
        // Compares addresses: the function returns the buffer it was given. The text itself is
        // compared next.
        EXPECT_EQ(attribute_text(buf, c.mode), buf);
        EXPECT_STREQ(buf, c.text) << std::hex << c.mode;
    }
}

} // namespace
