// Placeholder until this module lands.
#include "startup/startup.h"
#include <stdlib.h>

void classify_argument(char *) { abort(); }
void parse_switch_argument(const char *) { abort(); }
const char *parse_builtin_command_line(const char *) { abort(); }
void print_usage(void) { abort(); }
