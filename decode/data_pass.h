// The data pass of one entry: stored copy or decoder, the garble step, the output writer and
// the CRC verdict; the test of an entry and the skip over an entry's data.
#ifndef KOV_DECODE_DATA_PASS_H
#define KOV_DECODE_DATA_PASS_H

#include <stdint.h>

// Runs the current entry's data through the CRC (and into output_file when one is open) and
// prints the verdict, counting a mismatch as an error.
void run_data_pass(void);
// The stored (method 0) data of the current entry, copied through the window.
void copy_stored_data(void);
// Takes n decoded bytes: into the CRC and, when an output file is open, into it (text from a
// foreign host cut to 7 bits). A failed write ends the run.
void write_output(const uint8_t *block, unsigned n);
// Restarts the garble step's password cursor (every entry's data starts with it).
void reset_garble_cursor(void);
// One byte through the garble step; the password cursor moves on.
uint8_t unscramble_byte(uint8_t byte);
// n bytes through the garble step, in place.
void unscramble_block(uint8_t *bytes, unsigned n);
// Tests the current entry when the selection allows it; returns 1 when it was tested.
int test_entry(void);
// Moves the archive stream past the current entry's data.
void skip_entry_data(void);

#endif
