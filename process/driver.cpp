// Placeholder until this module lands.
#include "process/process.h"
#include <stdlib.h>

void run_archive(void) { abort(); }
void trim_blanks(char *) { abort(); }
void upcase_if_short_names(char *) { abort(); }
