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
void build_decode_table(int symbol_count, const uint8_t *lengths, int table_bits, uint16_t *table,
                        int table_limit);

// Decoder.
void decode_entry(void);

#endif
