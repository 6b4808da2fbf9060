// Placeholder until this module lands.
#include "process/process.h"
#include <stdlib.h>

void print_list_head(void) { abort(); }
void print_list_line(int32_t) { abort(); }
uint16_t ratio_thousandths(int32_t, int32_t) { abort(); }
void format_date_time(char *, uint32_t) { abort(); }
char *attribute_text(char *, uint16_t) { abort(); }
