// Placeholder until this module lands.
#include "output/output.h"
#include <stdlib.h>

int extract_entry(void) { abort(); }
int check_existing_target(const char *) { abort(); }
