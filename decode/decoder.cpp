// Placeholder until this module lands.
#include "decode/decode.h"
#include <stdlib.h>

void decode_entry(void) { abort(); }
uint8_t window_get(unsigned) { abort(); }
void window_put(unsigned, uint8_t) { abort(); }
void window_write_output(unsigned, unsigned) { abort(); }
uint8_t *window_base(void) { abort(); }
