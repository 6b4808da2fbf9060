// The listing of commands l and v.
#ifndef KOV_PROCESS_LISTING_H
#define KOV_PROCESS_LISTING_H

#include <stdint.h>

// Prints the column titles and the dashes.
void print_list_head(void);
// Prints the current entry's line (with v: its number, path and comment first), and the head
// before the first entry.
void print_list_line(int32_t sequence_number);
// The attribute column ("ASHR" letters, '-' for a bit not set) into buf (5 bytes); gives buf.
char *attribute_text(char *buf, uint16_t access_mode);

#endif
