// The console dialogue and the progress indicator.
#ifndef KOV_CONSOLE_CONSOLE_H
#define KOV_CONSOLE_CONSOLE_H

#include <stdint.h>

int ask_yes_no_quit(void);
int input_line(char *buf, int limit);
// True once standard input has ended (a question then counts as answered with Quit).
int input_ended(void);
void print_comment(const char *text);
int poll_keyboard(void);
void pause_seconds(unsigned seconds);
void upper_case_text(char *text);

void progress_step(int32_t bytes_done);

#endif
