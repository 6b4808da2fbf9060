// The data pass of one entry, the bit input and table builder, the decoder.
#ifndef KOV_DECODE_DECODE_H
#define KOV_DECODE_DECODE_H

#include <stdint.h>

void run_data_pass(void);
void copy_stored_data(void);
void write_output(const uint8_t *block, unsigned n);
uint8_t unscramble_byte(uint8_t byte);
int test_entry(void);
void skip_entry_data(void);

// Bit input.
void start_bit_input(void);
void fill_bits(int n);
unsigned take_bits(int n);
void build_decode_table(int symbol_count, const uint8_t *lengths, int table_bits,
                        uint16_t *table, int table_limit);

// Decoder.
void decode_entry(void);

// The window: touched only through these accessors (on DOS it lives in its own segment).
uint8_t window_get(unsigned pos);
void window_put(unsigned pos, uint8_t byte);
void window_write_output(unsigned start, unsigned n);
#ifdef KOV_FAR_WINDOW
// Copies n bytes inside the window, upwards byte after byte (an overlap repeats them).
void window_copy(unsigned dst, unsigned src, unsigned n);
#endif
// Host fast paths use the window's address directly; the DOS build does not.
uint8_t *window_base(void);

#endif
