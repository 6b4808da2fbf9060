// Placeholder until this module lands.
#include "output/output.h"
#include <stdlib.h>

int create_directories(const char *, unsigned) { abort(); }
const char *skip_path_root(const char *) { abort(); }
const char *next_path_separator(const char *, unsigned) { abort(); }
bool is_server_root(const char *) { abort(); }
