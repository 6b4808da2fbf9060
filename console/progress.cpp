// The progress indicator: a percentage that steps back over itself, or with switch d one run
// of the outside display program per report.
#include "console/dialogue.h"
#include "console/progress.h"

#include "common/ratio.h"
#include "common/state.h"
#include "common/text.h"
#include "platform/platform.h"

static const char display_program_name[] = "KOV$DISP.EXE";

// Decimal text of a signed 32-bit value; buf holds at least 12 characters.
static void decimal_text(char *buf, int32_t value)
{
    char digits[11];
    int n = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *buf++ = '-';
    while (n)
        *buf++ = digits[--n];
    *buf = 0;
}

void progress_step(int32_t bytes_done)
{
    if (options.display_program) {
        poll_keyboard(); // a point where a pending break is noticed
        if (same_text_ignoring_case(header.entry_name, display_program_name))
            return;
        // The names are outside input: they go as separate argument words, never through a
        // command interpreter.
        char total[12], done[12], packed[12], letter[2];
        decimal_text(total, progress_total);
        decimal_text(done, bytes_done);
        decimal_text(packed, header.compressed_size);
        letter[0] = (char)(process_mode & 0xFF);
        letter[1] = 0;
        const char *args[6] = {own_path, header.entry_name, total, done, packed, letter};
        plat_run_program(display_program_name, args, 6);
        return;
    }
    if (!options.no_indicator)
        con_printf("%4d%%\b\b\b\b\b", (int)(ratio_thousandths(bytes_done, progress_total) / 10));
}
