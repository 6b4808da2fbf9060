// Placeholder until this module lands.
#include "output/output.h"
#include <stdlib.h>

void detect_long_names(void) { abort(); }
int volume_supports_long_names(const char *) { abort(); }
int file_attributes(const char *, int, uint16_t) { abort(); }
int check_access(const char *, int) { abort(); }
int file_exists(const char *) { abort(); }
FileStream *open_file(const char *, const char *) { abort(); }
int make_directory(const char *) { abort(); }
int rename_file(const char *, const char *) { abort(); }
int remove_file(const char *) { abort(); }
uint32_t get_file_time(const char *) { abort(); }
int set_modified_time(const char *, uint32_t) { abort(); }
int set_created_time(const char *, uint32_t) { abort(); }
int set_accessed_time(const char *, uint32_t) { abort(); }
int set_file_attributes(const char *, uint16_t) { abort(); }
