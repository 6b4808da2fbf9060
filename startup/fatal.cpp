// The fatal end of a run, the clean-up at every exit and Ctrl-Break.
#include "startup/fatal.h"

#include "common/state.h"
#include "output/filesystem.h"
#include "platform/platform.h"

#include <stdarg.h>

// Set while the break handler runs: the clean-up must not touch buffered output then.
static volatile int breaking;

void print_banner(void)
{
    con_printf("KOVSFX 2.85 - KOV Archive Self-Extractor. %s -? for help.\n"
               "Free software by the KOVSFX developers.\n"
               "\n",
               program_name);
}

void fatal_error(const char *fmt, ...)
{
    if (!banner_shown) {
        print_banner();
        con_printf("Processing archive: %s\n", own_path);
    }
    con_printf("\n");
    va_list ap;
    va_start(ap, fmt);
    con_vprintf(fmt, ap);
    va_end(ap);
    con_printf("\n");
    plat_exit(1);
}

void exit_cleanup(void)
{
    if (output_file) {
        FileStream *f = output_file;
        output_file = nullptr;
        // Dropped, never put in place; the record is given back outside a signal handler.
        fs_abandon(f);
        if (!breaking)
            fs_close(f);
    }
    if (output_file_name[0]) {
        // Only a file written in place is half-written under its name.
        if (!fs_output_replaces_target())
            remove_file(output_file_name);
        output_file_name[0] = 0;
    }
    if (options.quiet_console)
        con_restore();
}

void break_handler(int)
{
    plat_set_break_handler(nullptr);
    breaking = 1;
    con_write("\nBreak signaled!\n");
    exit_cleanup();
    plat_exit_now(1);
}
