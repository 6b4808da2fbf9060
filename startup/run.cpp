// Placeholder until this module lands.
#include "startup/startup.h"
#include <stdlib.h>

int kovsfx_main(int, char **) { abort(); }
void print_banner(void) { abort(); }
void fatal_error(const char *, ...) { abort(); }
void break_handler(int) { abort(); }
void exit_cleanup(void) { abort(); }
void run_post_command(const char *) { abort(); }
void change_drive_and_directory(const char *) { abort(); }
