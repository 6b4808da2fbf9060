// The archive driver, name selection and the listing.
#ifndef KOV_PROCESS_PROCESS_H
#define KOV_PROCESS_PROCESS_H

#include <stdint.h>

void run_archive(void);
void trim_blanks(char *text);
void upcase_if_short_names(char *text);

// Name selection.
void add_selection(const char *pattern);
int find_selection(const char *pattern);
int entry_is_selected(void);
int wildcard_match(const char *pattern, const char *name);
// Empties the selection list (tests, and a fresh run).
void clear_selection(void);

// Listing.
void print_list_head(void);
void print_list_line(int32_t sequence_number);
char *attribute_text(char *buf, uint16_t access_mode);

#endif
