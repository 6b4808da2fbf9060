// Switches, the target directory and file arguments; the built-in command line; the help text.
#include "startup/startup.h"

#include "common/state.h"
#include "common/text.h"
#include "platform/platform.h"

#include <string.h>

static const char switch_letters[] = "ELTVXABCDFGIJKMNOPSUWYZ*?H!+";

// The flag of each letter above, in the same order ('?' and 'H' share one).
static bool Options::*const switch_flags[] = {
    &Options::cmd_extract,
    &Options::cmd_list,
    &Options::cmd_test,
    &Options::cmd_verbose_list,
    &Options::cmd_extract_paths,
    &Options::raw_comments,
    &Options::ask_directory,
    &Options::skip_time_check,
    &Options::display_program,
    &Options::freshen,
    &Options::unscramble,
    &Options::no_indicator,
    &Options::process_win95,
    &Options::long_messages,
    &Options::make_directories,
    &Options::new_only,
    &Options::overwrite,
    &Options::match_paths,
    &Options::skip_checks,
    &Options::update,
    &Options::no_extract_question,
    &Options::assume_yes,
    &Options::switch_z,
    &Options::quiet_console,
    &Options::help,
    &Options::help,
    &Options::run_command,
    &Options::force_long_names,
};

static_assert(sizeof switch_flags / sizeof switch_flags[0] == sizeof switch_letters - 1,
              "one flag per switch letter");

void print_usage(void)
{
    con_printf("Usage: KOVSFX [-command] [-switch(s)] [directory\\] [file(s)]\n"
               "\n"
               "Commands:\n"
               "e: Extract files                v: Verbosely list contents\n"
               "l: List contents                x: eXtract files with pathname (default)\n"
               "t: Test contents\n"
               "\n"
               "Switches:\n"
               "a: show ANSI comments           n: only New files\n"
               "b: prompt for directory         o: Overwrite files\n"
               "c: skip time stamp Check        p: match with Pathname\n"
               "d: display program option       s: skip virus/Security check\n"
               "f: Freshen existing files       u: Update files\n"
               "g: unGarble with password       w: skip extract prompt\n"
               "i: no progress Indicator        y: assume Yes on queries\n"
               "j: process Win95 archive        !: execute command option\n"
               "k: long extract messages        +: force longname processing for Win2000/XP\n"
               "m: Make directories\n");
}

void parse_switch_argument(const char *word)
{
    if (strlen(word) == 2 && word[0] == word[1]) {
        options.end_of_switches = true;
        return;
    }
    for (const char *p = word + 1; *p; p++) {
        char c = ascii_upper(*p);
        const char *letter = strchr(switch_letters, c);
        if (!letter) {
            print_banner();
            con_printf("Bad switch or command: %c\n\n", c);
            print_usage();
            plat_exit(1);
        }
        options.*switch_flags[letter - switch_letters] = true;
        if (c == 'G' && p[1]) {
            options.garble_password = p + 1;
            break;
        }
        if (c == '!' && p[1]) {
            options.command_text = p + 1;
            break;
        }
    }
    if (options.quiet_console && !options.display_program)
        options.quiet_console = false;
}

void classify_argument(char *word)
{
    if (!options.end_of_switches && !options.switch_char && (word[0] == '-' || word[0] == '/')) {
        options.switch_char = word[0];
        parse_switch_argument(word);
        return;
    }
    if (!options.end_of_switches && options.switch_char && word[0] == options.switch_char) {
        parse_switch_argument(word);
        return;
    }
    // A word of nothing but blanks names neither a directory nor a file: it is ignored.
    size_t n = strlen(word);
    while (n && word[n - 1] == ' ')
        n--;
    if (!n)
        return;
    char last = word[n - 1];
    if (options.file_argument_count == 0 && !target_directory[0] &&
        (last == '\\' || last == '/' || last == ':')) {
        target_directory = word;
        return;
    }
    if (options.file_argument_count == MAX_FILE_ARGUMENTS)
        fatal_error("Too many arguments");
    options.file_arguments[options.file_argument_count++] = word;
}

const char *parse_builtin_command_line(const char *comment)
{
    // The words point into this buffer for the rest of the run.
    static char line[81];
    if (comment[0] != ')' || comment[1] != ')')
        return comment;
    const char *p = comment + 2;
    int n = 0;
    while (n < 80 && p[n] && p[n] != '\n') {
        line[n] = p[n] == ' ' ? 0 : p[n];
        n++;
    }
    line[n] = 0;
    for (int i = 0; i < n;) {
        if (!line[i]) {
            i++;
            continue;
        }
        classify_argument(line + i);
        i += (int)strlen(line + i);
    }
    p += n;
    if (*p == '\n')
        p++;
    return p;
}
