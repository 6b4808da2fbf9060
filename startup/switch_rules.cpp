// The switch letters, the word classes and the built-in command line.
#include "startup/switch_rules.h"

#include "common/text.h"

#include <string.h>

// Turns words into Options by position: a letter's index in this string picks the member pointer
// at the same index below. A built-in line is cut into words that take the same path as
// command-line words, and a bad word's code travels back unchanged through each level. Options and
// the target keep pointers into the words, not copies, so the text must outlive them.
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

// sizeof counts the string's terminator, hence the - 1; a letter added without its flag stops the
// build.
static_assert(sizeof switch_flags / sizeof switch_flags[0] == sizeof switch_letters - 1,
              "one flag per switch letter");

// Letters in front of a bad one stay applied. In "-eGabc", E and G set their flags, the password
// points at "abc", and the loop stops so that "abc" is not read as switches.
int apply_switch_word(Options *opts, const char *word)
{
    // A doubled switch character, such as "--", makes later words plain arguments even when they
    // begin with it.
    if (strlen(word) == 2 && word[0] == word[1]) {
        opts->end_of_switches = true;
        return 0;
    }
    for (const char *p = word + 1; *p; p++) {
        char c = ascii_upper(*p);
        const char *letter = strchr(switch_letters, c);
        if (!letter)
            return (unsigned char)c;
        opts->*switch_flags[letter - switch_letters] = true;
        if (c == 'G' && p[1]) {
            opts->garble_password = p + 1;
            break;
        }
        if (c == '!' && p[1]) {
            opts->command_text = p + 1;
            break;
        }
    }
    // Checked after each word, so D must stand in the same word as * or in an earlier one.
    if (opts->quiet_console && !opts->display_program)
        opts->quiet_console = false;
    return 0;
}

int apply_argument_word(Options *opts, char **target, char *word)
{
    // The first switch word fixes the switch character: after "-x", the word "/a" is an argument.
    if (!opts->end_of_switches && !opts->switch_char && (word[0] == '-' || word[0] == '/')) {
        opts->switch_char = word[0];
        return apply_switch_word(opts, word);
    }
    if (!opts->end_of_switches && opts->switch_char && word[0] == opts->switch_char)
        return apply_switch_word(opts, word);
    // A word of nothing but blanks names neither a directory nor a file: it is ignored.
    size_t n = strlen(word);
    while (n && word[n - 1] == ' ')
        n--;
    if (!n)
        return 0;
    char last = word[n - 1];
    // Only a word before the first file argument can become the target, and only while none is
    // set; a later "dir\" counts as a file.
    if (opts->file_argument_count == 0 && !(*target)[0] &&
        (last == '\\' || last == '/' || last == ':')) {
        *target = word;
        return 0;
    }
    if (opts->file_argument_count == MAX_FILE_ARGUMENTS)
        return WORD_TOO_MANY;
    opts->file_arguments[opts->file_argument_count++] = word;
    return 0;
}

int apply_builtin_line(Options *opts, char **target, const char *comment,
                       char line[BUILTIN_LINE_SIZE], const char **rest)
{
    *rest = comment;
    if (comment[0] != ')' || comment[1] != ')')
        return 0;
    const char *p = comment + 2;
    int n = 0;
    while (n < BUILTIN_LINE_SIZE - 1 && p[n] && p[n] != '\n') {
        // Blanks become terminators, which splits the line in place: "-x out\" yields words at 0
        // and 3.
        line[n] = p[n] == ' ' ? 0 : p[n];
        n++;
    }
    line[n] = 0;
    p += n;
    *rest = *p == '\n' ? p + 1 : p;
    for (int i = 0; i < n;) {
        if (!line[i]) {
            i++;
            continue;
        }
        int code = apply_argument_word(opts, target, line + i);
        if (code)
            return code;
        // Stops on the word's terminator, which the next turn skips.
        i += (int)strlen(line + i);
    }
    return 0;
}
