// Placeholder until this module lands.
#include "process/process.h"
#include <stdlib.h>

void add_selection(const char *) { abort(); }
int find_selection(const char *) { abort(); }
int entry_is_selected(void) { abort(); }
int wildcard_match(const char *, const char *) { abort(); }
void clear_selection(void) { abort(); }
