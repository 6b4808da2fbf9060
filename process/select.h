// Name selection: the file arguments as a list of patterns, matched against each entry.
#ifndef KOV_PROCESS_SELECT_H
#define KOV_PROCESS_SELECT_H

// Adds a pattern unless it is there already (ignoring case); a list beyond its size ends the
// run with "Out of memory".
void add_selection(const char *pattern);
// The 1-based place of the pattern in the list (ignoring case), or 0.
int find_selection(const char *pattern);
// The 1-based place of the first pattern that selects the current entry, or 0.
int entry_is_selected(void);
// 1 when the name matches the pattern with the DOS wildcard and dot rules, else 0.
int wildcard_match(const char *pattern, const char *name);
// Empties the selection list (tests, and a fresh run).
void clear_selection(void);

#endif
