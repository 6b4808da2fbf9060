// The data pass of one entry: stored copy or decoder, the garble step, the output writer and
// the CRC verdict; the test of an entry and the skip over an entry's data.
#include "decode/data_pass.h"
#include "decode/bit_input.h"
#include "decode/decoder.h"

#include "archive/reader.h"
#include "common/crc32.h"
#include "common/format.h"
#include "common/state.h"
#include "common/text.h"
#include "console/progress.h"
#include "output/gate.h"
#include "platform/platform.h"
#include "startup/fatal.h"

// Next password character for the garble step; restarts with every entry's data.
static const char *garble_cursor;

void reset_garble_cursor(void)
{
    garble_cursor = options.garble_password;
}

uint8_t unscramble_byte(uint8_t byte)
{
    if (!garble_cursor)
        reset_garble_cursor();
    uint8_t key = (uint8_t)(header.garble_modifier + (uint8_t)*garble_cursor);
    // An empty password keeps the cursor on its NUL instead of running past it.
    if (*garble_cursor && !*++garble_cursor)
        garble_cursor = options.garble_password;
    return (uint8_t)(byte ^ key);
}

void unscramble_block(uint8_t *bytes, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        bytes[i] = unscramble_byte(bytes[i]);
}

// What the entry may still put out: a damaged stream's last match can run past its size.
static int32_t output_left;

void write_output(const uint8_t *block, unsigned n)
{
    if ((int32_t)n > output_left)
        n = output_left > 0 ? (unsigned)output_left : 0;
    output_left -= (int32_t)n;
    crc_register = crc32_update_fast(crc_register, block, n);
    if (!output_file)
        return;
    if (header.file_type == KOV_TYPE_TEXT) {
        // Text from a foreign host is cut to 7 bits; the CRC above saw the bytes uncut.
        unsigned cut = keeps_8bit_text(header.host_os) ? 0xFF : 0x7F;
        for (unsigned i = 0; i < n; i++)
            if (fs_putc(output_file, (int)(block[i] & cut)) < 0)
                fatal_error("Can't write file!  Disk full?");
        return;
    }
    if (fs_write(output_file, block, n) != n)
        fatal_error("Can't write file!  Disk full?");
}

// Reads n stored bytes, unscrambles them when garbled and writes them out.
static void copy_stored_block(unsigned n)
{
    uint8_t *buf = window_base();
    unsigned piece = KOV_WINDOW_SIZE;
    if (!buf) {
        // The window lies outside the data segment; the bit input's block, idle during a
        // stored copy, carries the bytes in pieces instead.
        buf = bit_input.block;
        piece = IN_BLOCK_SIZE;
    }
    while (n) {
        unsigned m = n < piece ? n : piece;
        if (fs_read(archive.file, buf, m) != m)
            fatal_error("Can't read file!  Damaged file?");
        if (header.is_garbled)
            unscramble_block(buf, m);
        write_output(buf, m);
        n -= m;
    }
}

void copy_stored_data(void)
{
    int32_t done = 0;
    progress_step(0);
    while (header.compressed_size > 0) {
        unsigned n = header.compressed_size <= KOV_WINDOW_SIZE ? (unsigned)header.compressed_size
                                                               : (unsigned)KOV_WINDOW_SIZE;
        copy_stored_block(n);
        header.compressed_size -= (int32_t)n;
        done += (int32_t)n;
        progress_step(done);
    }
}

void run_data_pass(void)
{
    crc_register = 0xFFFFFFFFu;
    if (options.long_messages)
        con_printf("%10ld bytes, ", (long)header.original_size);
    // The next header follows the whole of the entry's data, whatever part of it was read:
    // the listing walks the same way, so every mode sees the same entries.
    long data_end = fs_tell(archive.file) + (long)header.compressed_size;
    if (header.file_type != KOV_TYPE_DIRECTORY) {
        reset_garble_cursor();
        progress_total = header.original_size;
        output_left = header.original_size;
        // Every method but 0 is the one compressed format.
        if (header.method > 0)
            decode_entry();
        else
            copy_stored_data();
        progress_step(progress_total);
    }
    fs_seek(archive.file, data_end, 0);
    if (~crc_register == header.file_crc) {
        con_printf("OK   \n");
    } else {
        con_printf("Data error!\n");
        totals.error_count++;
    }
}

int test_entry(void)
{
    if (check_entry_allowed() != 0)
        return 0;
    output_file = nullptr;
    con_printf("Testing %s, ", shown_name(header.entry_name));
    run_data_pass();
    return 1;
}

void skip_entry_data(void)
{
    fs_seek(archive.file, (long)header.compressed_size, 1);
}
