// The switch parser: switch words, the target directory and file arguments, the built-in
// command line and the help text.
#ifndef KOV_STARTUP_SWITCHES_H
#define KOV_STARTUP_SWITCHES_H

// Words must stay valid and writable for the whole run (the target directory is upper-cased
// in place when long names are not in use and the host's names have no case).
// Takes one argument word: switches, the target directory or a file argument.
void classify_argument(char *word);
// Sets the flags and texts of one switch word (its first character is the switch character);
// a bad letter ends the run with the help text.
void parse_switch_argument(const char *word);
// Applies a built-in "))" command line; returns where the displayed comment begins.
const char *parse_builtin_command_line(const char *comment);
// Prints the help text.
void print_usage(void);

#endif
