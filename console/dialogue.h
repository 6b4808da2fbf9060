// The console dialogue: questions, typed lines, the archive comment and the pauses.
#ifndef KOV_CONSOLE_DIALOGUE_H
#define KOV_CONSOLE_DIALOGUE_H

// 1 for Yes, 0 for No (any prefix, any case); Quit or an ended input ends the run.
int ask_yes_no_quit(void);
// Reads one line of at most limit - 1 characters into buf (the rest is dropped); its length.
int input_line(char *buf, int limit);
// True once standard input has ended (a question then counts as answered with Quit).
int input_ended(void);
// A new run starts with its input not ended.
void forget_input_end(void);
// Prints the comment with control characters other than tab and line ends shown as '?'.
void print_comment(const char *text);
// Keyboard status: nonzero when a key is waiting (where DOS notices a pending Ctrl-Break).
int poll_keyboard(void);
void pause_seconds(unsigned seconds);
// Upper-cases the ASCII letters of the text in place.
void upper_case_text(char *text);

#endif
