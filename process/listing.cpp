// The listing of commands l and v, and the small formatters it shares with the driver and the
// progress indicator.
#include "process/process.h"

#include "archive/archive.h"
#include "common/format.h"
#include "common/state.h"
#include "console/console.h"
#include "platform/platform.h"

#include <string.h>

enum { HOST_OS_NAME_COUNT = 12 };

static const char *const host_os_names[HOST_OS_NAME_COUNT] = {
    "MS-DOS",   "PRIMOS",   "UNIX", "AMIGA",   "MAC-OS", "OS/2",
    "APPLE GS", "ATARI ST", "NEXT", "VAX VMS", "WIN95",  "WIN32",
};
// Slots for types 0 to 3; every type other than 0, 1 and 3 is shown from slot 3.
static const char type_letters[4] = {'B', 'T', '?', 'D'};
static const char path_letters[2] = {' ', '+'};
static const char garble_letters[2] = {' ', 'G'};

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

// 32-bit two's-complement arithmetic, written so that it cannot overflow in C++.
static int32_t wrap_add(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

uint16_t ratio_thousandths(int32_t part, int32_t whole)
{
    // Part takes the factor 1000 as far as it fits; whole gives up the factors it did not take.
    for (int i = 0; i < 3; i++) {
        if (part <= 0x0CCCCCCC)
            part = (int32_t)((uint32_t)part * 10u);
        else
            whole /= 10;
    }
    if (wrap_add(part, whole >> 1) < part) {
        part >>= 1;
        whole >>= 1;
    }
    if (whole == 0)
        return 0;
    // A negative whole (a damaged header) cannot give the one trapping quotient, the lowest
    // value by -1: the sum has then either wrapped upwards or been halved above.
    int32_t quotient = wrap_add(part, whole >> 1) / whole;
    return (uint16_t)quotient;
}

// Writes value in exactly `width` decimal digits, zero-filled; returns the end.
static char *put_digits(char *out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

void format_date_time(char *buf, uint32_t stamp)
{
    // Every field fits its width: the year is at most 1980 + 127, the others at most 63.
    char *p = put_digits(buf, (stamp >> 25) + 1980, 4);
    *p++ = '-';
    p = put_digits(p, (stamp >> 21) & 0x0F, 2);
    *p++ = '-';
    p = put_digits(p, (stamp >> 16) & 0x1F, 2);
    *p++ = ' ';
    p = put_digits(p, (stamp >> 11) & 0x1F, 2);
    *p++ = ':';
    p = put_digits(p, (stamp >> 5) & 0x3F, 2);
    *p++ = ':';
    p = put_digits(p, (stamp & 0x1F) * 2, 2);
    *p = 0;
}

char *attribute_text(char *buf, uint16_t access_mode)
{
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
    char attributes[5] = "";
    if (is_native_host(header.host_os))
        attribute_text(attributes, header.access_mode);

    if (verbose_listing) {
        con_printf("%03ld) ", (long)sequence_number);
        con_printf("%-12s\n", header.entry_name);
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
        con_printf("%-12s ", header.base_name);
    } else {
        con_printf("%-12s\n             ", header.base_name);
    }

    con_printf("%10ld %10ld %u.%03u %s %08lX %4s %c%c%u%c\n", (long)header.original_size,
               (long)header.compressed_size, (unsigned)(ratio / 1000), (unsigned)(ratio % 1000),
               date + 2, (unsigned long)header.file_crc, attributes, type_letters[t],
               path_letters[p], (unsigned)header.method, garble_letters[g]);
}
