// The self-extractor file: the archive search, the stub check and the header reader.
#ifndef KOV_ARCHIVE_READER_H
#define KOV_ARCHIVE_READER_H

#include <stdint.h>

// Readers of the ArchiveStream; the end of the file is fatal ("Can't read file!  Damaged file?").
int read_byte(void);
uint16_t read_word(void);
uint32_t read_long(void);
// Reads up to n bytes in one stream read and adds them to crc_register; returns the count.
int read_block_crc(uint8_t *buf, int n);

// True for the hosts whose names and attributes are DOS's own (MS-DOS, WIN95, WIN32).
bool is_native_host(unsigned host_os);
// Native hosts and the platform's own kind of host: names and text keep bit 7.
bool keeps_8bit_text(unsigned host_os);
// Clears bit 7 of every character, in place.
void strip_high_bits(char *text);
// Turns '/' into '\', in place.
void to_dos_separators(char *text);
// Where the base name begins: behind the last '\', '/' or ':'.
int find_name_start(const char *name);

// The stub length S (from the ELF image or the MZ header); sets the search limit.
uint32_t stub_size(void);
// The position of the main header found from the stream's position on, or one at or above
// the search limit when there is none.
int32_t find_main_header(void);
// Locates the archive; true when the stub is damaged and switch s is off.
bool locate_archive(void);
// Reads one header into `header`; 1 when read, 0 at the end marker.
int read_header(int is_main);

#endif
