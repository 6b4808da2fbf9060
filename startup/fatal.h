// How a run ends early: the fatal message, the clean-up at every exit and Ctrl-Break. Every
// layer may end the run through these; they call only the console, the removal of the
// unfinished output file, the platform and the run state.
#ifndef KOV_STARTUP_FATAL_H
#define KOV_STARTUP_FATAL_H

// Prints the banner (three lines).
void print_banner(void);
// Banner and "Processing archive" unless shown, then the message; ends with exit code 1.
[[noreturn]] void fatal_error(const char *fmt, ...);
// Closes and removes an unfinished output file and restores the console; runs at every exit.
void exit_cleanup(void);
// Ctrl-Break: says so, cleans up without touching buffered output and ends with exit code 1.
void break_handler(int signal_number);

#endif
