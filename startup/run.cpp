// The run sequence: from the program entry to the exit code.
#include "startup/run.h"

#include "common/crc32.h"
#include "common/state.h"
#include "common/text.h"
#include "console/dialogue.h"
#include "output/directories.h"
#include "output/filesystem.h"
#include "platform/platform.h"
#include "process/driver.h"
#include "startup/fatal.h"
#include "startup/switches.h"

#include <string.h>

// Carries a run from process entry to its exit code and then, if the archive pass counted no
// errors, runs the stored command inside the target directory. The steps talk through globals
// (options, target_directory, totals, own_path), so the resets come before the argument words that
// fill them. Changing directory is a helper used twice around the command, once to go in and once
// to come back.
void change_drive_and_directory(const char *path)
{
    size_t n = strlen(path);
    if (n >= 2 && path[1] == ':') {
        plat_set_drive(ascii_upper(path[0]) - 'A');
    }
    char last = n ? path[n - 1] : 0;
    // "C:\" keeps its separator, because "C:" alone means the drive's current directory; a lone
    // "\" is kept by the length test. "C:\OUT\" has n = 7, so six characters are copied.
    if (n >= 2 && (last == '\\' || last == '/') && !(n == 3 && path[1] == ':')) {
        char dir[PATH_SIZE];
        // The copy needs n - 1 characters and a terminator, so n equal to the buffer size still
        // fits.
        if (n > sizeof dir)
            return;
        memcpy(dir, path, n - 1);
        dir[n - 1] = 0;
        plat_change_directory(dir);
    } else {
        plat_change_directory(path);
    }
}

void run_post_command(const char *command)
{
    if (!target_directory[0]) {
        plat_run_command(command);
        return;
    }
    char previous[PATH_SIZE];
    if (plat_get_current_directory(previous, sizeof previous) != 0)
        previous[0] = 0;
    change_drive_and_directory(target_directory);
    plat_run_command(command);
    if (previous[0])
        change_drive_and_directory(previous);
}

// Own path: argument word 0 from DOS 3 on; under DOS 2.11 the platform has its memory rule.
static void learn_own_path(const char *argv0)
{
    uint16_t version = plat_dos_version();
    // The low byte is the major version and the high byte the minor, so 2.11 reads as 0x0B02.
    if (((version & 0xFF) < 3 && version != (2 | 11 << 8)) ||
        plat_own_path(argv0, own_path, sizeof own_path) <= 0)
        strcpy(own_path, "KOVSFX.EXE");
    program_name = own_path;
    for (const char *p = own_path; *p; p++)
        if (*p == '\\')
            program_name = p + 1;
}

int kovsfx_main(int argc, char **argv)
{
    plat_startup();
    crc_build_table();
    reset_run_state();
    forget_known_directory();
    forget_input_end();
    detect_long_names();
    // Must precede the argument loop: a bad word ends the run with a banner that prints
    // program_name, which points into own_path.
    learn_own_path(argc > 0 ? argv[0] : "");
    plat_at_exit(exit_cleanup);
    plat_set_break_handler(break_handler);

    for (int i = 1; i < argc; i++)
        classify_argument(argv[i]);
    if (argc > 1)
        arguments_given = true;
    if (options.force_long_names)
        long_names_in_use = true;
    if (options.help) {
        print_banner();
        print_usage();
        plat_exit(0);
    }

    run_archive();

    // fatal_error does not return, so no command runs after a counted error.
    if (totals.error_count)
        fatal_error("Found %5d error(s)!", (int)totals.error_count);
    const char *command = options.command_text;
    if (command[0]) {
        if (envelope_verified) {
            con_printf("\nExecuting the command \"%s\".\n", command);
            pause_seconds(2);
        } else {
            con_printf("\nOK to execute the command \"%s\"? ", command);
            if (!ask_yes_no_quit())
                plat_exit(0);
        }
        run_post_command(command);
    }
    plat_exit(0);
}
