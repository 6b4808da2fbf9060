// Placeholder until this module lands.
#include "decode/decode.h"
#include <stdlib.h>

void start_bit_input(void) { abort(); }
void fill_bits(int) { abort(); }
unsigned take_bits(int) { abort(); }
uint8_t fetch_compressed_byte(void) { abort(); }
void build_decode_table(int, const uint8_t *, int, uint16_t *, int) { abort(); }
