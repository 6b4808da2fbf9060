// Placeholder until this module lands.
#include "console/console.h"
#include <stdlib.h>

int ask_yes_no_quit(void) { abort(); }
int input_line(char *, int) { abort(); }
void print_comment(const char *) { abort(); }
int poll_keyboard(void) { abort(); }
void pause_seconds(unsigned) { abort(); }
void upper_case_text(char *) { abort(); }
