// The listing of commands l and v.
#include "process/listing.h"

#include "archive/reader.h"
#include "common/dos_time.h"
#include "common/format.h"
#include "common/ratio.h"
#include "common/state.h"
#include "common/text.h"
#include "console/dialogue.h"
#include "platform/platform.h"

#include <string.h>

// Prints a table row for the current entry from the shared header and adds its sizes to the totals
// that the driver's summary shows later. The head is printed on demand, when no entry has been
// counted yet, so the caller must raise entries_processed after each row and not before. Verbose
// rows put number, path and comment on lines of their own, and both forms then share the same
// closing columns.
enum { HOST_OS_NAME_COUNT = 12 };

// Indexed by header.host_os, so the order is fixed; a number from 12 up is shown as "?".
static const char *const host_os_names[HOST_OS_NAME_COUNT] = {
    "MS-DOS",   "PRIMOS",   "UNIX", "AMIGA",   "MAC-OS", "OS/2",
    "APPLE GS", "ATARI ST", "NEXT", "VAX VMS", "WIN95",  "WIN32",
};
// Slots for types 0 to 3; every type other than 0, 1 and 3 is shown from slot 3.
static const char type_letters[4] = {'B', 'T', '?', 'D'};
static const char path_letters[2] = {' ', '+'};
static const char garble_letters[2] = {' ', 'G'};

// Both heads put 13 characters before these titles, matching the 13 that each form of row prints
// before the sizes.
static const char column_titles[] =
    "  Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n";
static const char dash_line[] =
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";

void print_list_head(void)
{
    if (verbose_listing)
        con_printf("Pathname/Comment\nRev/Host OS  %s", column_titles);
    else
        con_printf("Filename     %s", column_titles);
    con_printf("%s", dash_line);
}

char *attribute_text(char *buf, uint16_t access_mode)
{
    // Copies the terminating zero as well. The last place starts as W and turns to R for a
    // read-only entry: archive plus read-only gives "A--R", no bits give "---W".
    memcpy(buf, "---W", 5);
    if (access_mode & DOS_ATTR_ARCHIVE)
        buf[0] = 'A';
    if (access_mode & DOS_ATTR_SYSTEM)
        buf[1] = 'S';
    if (access_mode & DOS_ATTR_HIDDEN)
        buf[2] = 'H';
    if (access_mode & DOS_ATTR_READONLY)
        buf[3] = 'R';
    return buf;
}

void print_list_line(int32_t sequence_number)
{
    if (totals.entries_processed == 0)
        print_list_head();

    unsigned g = header.is_garbled ? 1 : 0;
    unsigned p = header.name_start > 0 ? 1 : 0;
    unsigned t = header.file_type;
    if (t != KOV_TYPE_BINARY && t != KOV_TYPE_TEXT)
        t = KOV_TYPE_DIRECTORY;

    uint16_t ratio = ratio_thousandths(header.compressed_size, header.original_size);
    totals.compressed_total += (uint32_t)header.compressed_size;
    totals.original_total += (uint32_t)header.original_size;

    char date[20];
    format_date_time(date, header.modified_time);
    // Stays empty for a foreign host, and %4s then pads it to four blanks so the later columns
    // keep their place.
    char attributes[5] = "";
    if (is_native_host(header.host_os))
        attribute_text(attributes, header.access_mode);

    if (verbose_listing) {
        con_printf("%03ld) ", (long)sequence_number);
        con_printf("%-12s\n", shown_name(header.entry_name));
        if (header.entry_comment[0]) {
            if (options.raw_comments)
                con_printf("%s", header.entry_comment);
            else
                print_comment(header.entry_comment);
            con_printf("\n");
        }
        const char *host =
            header.host_os < HOST_OS_NAME_COUNT ? host_os_names[header.host_os] : "?";
        con_printf("%03d %-8s ", (int)header.archiver_version, host);
    } else if (strlen(header.base_name) <= 12) {
        con_printf("%-12s ", shown_name(header.base_name));
    } else {
        // A name over 12 characters takes its own line, and 13 blanks on the next one stand in for
        // the name column.
        con_printf("%-12s\n             ", shown_name(header.base_name));
    }

    // A ratio of 57 thousandths prints as 0.057. Skipping two characters of the date leaves at
    // most 17, the width of its column.
    con_printf("%10ld %10ld %u.%03u %s %08lX %4s %c%c%u%c\n", (long)header.original_size,
               (long)header.compressed_size, (unsigned)(ratio / 1000), (unsigned)(ratio % 1000),
               date + 2, (unsigned long)header.file_crc, attributes, type_letters[t],
               path_letters[p], (unsigned)header.method, garble_letters[g]);
}
