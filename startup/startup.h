// The run sequence, fatal errors, the exit clean-up and the switch parser.
#ifndef KOV_STARTUP_STARTUP_H
#define KOV_STARTUP_STARTUP_H

// The program entry: the whole run. Returns the exit code (most runs end through plat_exit).
int kovsfx_main(int argc, char **argv);

// Prints the banner (three lines).
void print_banner(void);
// Banner and "Processing archive" unless shown, then the message; ends with exit code 1.
[[noreturn]] void fatal_error(const char *fmt, ...);
void break_handler(int signal_number);
void exit_cleanup(void);
void run_post_command(const char *command);
void change_drive_and_directory(const char *path);

// Switches and arguments.
// Words must stay valid and writable for the whole run (the target directory is upper-cased
// in place when long names are not in use).
void classify_argument(char *word);
void parse_switch_argument(const char *word);
// Applies a built-in "))" command line; returns where the displayed comment begins.
const char *parse_builtin_command_line(const char *comment);
void print_usage(void);

#endif
