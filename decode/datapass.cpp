// Placeholder until this module lands.
#include "decode/decode.h"
#include <stdlib.h>

// Calling any function defined here ends the process through abort(), so no caller gets a result
// back.
void run_data_pass(void) { abort(); }
void copy_stored_data(void) { abort(); }
void write_output(const uint8_t *, unsigned) { abort(); }
uint8_t unscramble_byte(uint8_t) { abort(); }
int test_entry(void) { abort(); }
void skip_entry_data(void) { abort(); }
