// Placeholder until this module lands.
#include "archive/archive.h"
#include <stdlib.h>

int read_byte(void) { abort(); }
uint16_t read_word(void) { abort(); }
uint32_t read_long(void) { abort(); }
int read_block_crc(uint8_t *, int) { abort(); }
bool is_native_host(unsigned) { abort(); }
void strip_high_bits(char *) { abort(); }
void to_dos_separators(char *) { abort(); }
int find_name_start(const char *) { abort(); }
uint32_t stub_size(void) { abort(); }
int32_t find_main_header(void) { abort(); }
bool locate_archive(void) { abort(); }
int read_header(int) { abort(); }
