// The entry gate: the entries this run cannot restore, and the skip over an entry.
#ifndef KOV_OUTPUT_GATE_H
#define KOV_OUTPUT_GATE_H

// 0 when the current entry may be processed; -1 when it was refused and skipped (a garbled
// entry without switch g, a long-name host's entry without long names or switch j).
int check_entry_allowed(void);
// Prints "Skipped NAME" and passes over the entry's data.
void skip_entry(void);

#endif
