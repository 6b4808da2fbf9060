// Placeholder until this module lands.
#include "output/output.h"
#include <stdlib.h>

int check_entry_allowed(void) { abort(); }
void skip_entry(void) { abort(); }
