// The run's reactions to its argument words (help text, bad switches, too many arguments);
// the rules themselves are in switch_rules.cpp, shared with kovpack.
#include "startup/switches.h"

#include "startup/switch_rules.h"

#include "common/state.h"
#include "platform/platform.h"
#include "startup/fatal.h"

// Applies the word rules to the run's own options and target_directory and turns a bad result into
// the end of the run. Each parsing entry hands its code to one function that returns only for 0,
// so callers need no error handling. The help text is itself the format string, so a percent sign
// added to it must be doubled.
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

[[noreturn]] static void refuse_switch(int letter)
{
    print_banner();
    con_printf("Bad switch or command: %c\n\n", letter);
    print_usage();
    plat_exit(1);
}

// Letter codes come from an unsigned char and are never 0, so they cannot collide with success or
// with WORD_TOO_MANY, which is -1. "-q" arrives here as 'Q'.
static void refuse_word(int code)
{
    if (code == WORD_TOO_MANY)
        fatal_error("Too many arguments");
    if (code)
        refuse_switch(code);
}

void parse_switch_argument(const char *word)
{
    refuse_word(apply_switch_word(&options, word));
}

void classify_argument(char *word)
{
    refuse_word(apply_argument_word(&options, &target_directory, word));
}

// A comment without the "))" mark comes back whole and changes no option. A second marked line
// would overwrite the words that options may still point to.
const char *parse_builtin_command_line(const char *comment)
{
    // The words point into this buffer for the rest of the run.
    static char line[BUILTIN_LINE_SIZE];
    const char *rest;
    // rest is set before the first word is applied, so it is valid whenever this call returns.
    refuse_word(apply_builtin_line(&options, &target_directory, comment, line, &rest));
    return rest;
}
