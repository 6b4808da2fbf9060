// The self-extractor file: the archive search, the stub check and the header reader.
#ifndef KOV_ARCHIVE_ARCHIVE_H
#define KOV_ARCHIVE_ARCHIVE_H

#include <stdint.h>

// Readers of the ArchiveStream; the end of the file is fatal ("Can't read file!  Damaged file?").
int read_byte(void);
uint16_t read_word(void);
uint32_t read_long(void);
// Reads up to n bytes in one stream read and adds them to crc_register; returns the count.
int read_block_crc(uint8_t *buf, int n);

bool is_native_host(unsigned host_os);
// Native hosts and the platform's own kind of host: names and text keep bit 7.
bool keeps_8bit_text(unsigned host_os);
void strip_high_bits(char *text);
void to_dos_separators(char *text);
int find_name_start(const char *name);

uint32_t stub_size(void);
int32_t find_main_header(void);
// Locates the archive; true when the stub is damaged and switch s is off.
bool locate_archive(void);
// Reads one header into `header`; 1 when read, 0 at the end marker.
int read_header(int is_main);

#endif
