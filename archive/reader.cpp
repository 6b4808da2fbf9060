// The self-extractor file: finding the archive behind the stub, the stub check, and the
// header reader that fills `header` from one header block.
#include "archive/reader.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/elf_image.h"
#include "common/format.h"
#include "common/pe_image.h"
#include "common/state.h"
#include "platform/platform.h"
#include "startup/fatal.h"

#include <string.h>

static const int native_hosts[] = {KOV_HOST_MSDOS, KOV_HOST_WIN95, KOV_HOST_WIN32, -1};

// Positions at or above this are not searched: 30000, or S + 30000 behind a native stub.
static uint32_t search_limit = KOV_SEARCH_LIMIT;

// Parse position in header_buffer while a header is taken apart.
static unsigned parse_pos;

static void damaged_file(void)
{
    fatal_error("Can't read file!  Damaged file?");
}

int read_byte(void)
{
    int c = fs_getc(archive.file);
    if (c < 0)
        damaged_file();
    return c;
}

// The low byte gets a statement of its own because C++ leaves the order of two calls within one
// expression open. Bytes 0x60 0xEA give 0xEA60.
uint16_t read_word(void)
{
    uint16_t lo = (uint16_t)read_byte();
    return (uint16_t)(lo | (read_byte() << 8));
}

uint32_t read_long(void)
{
    uint32_t lo = read_word();
    return lo | ((uint32_t)read_word() << 16);
}

int read_block_crc(uint8_t *buf, int n)
{
    int got = (int)fs_read(archive.file, buf, (size_t)n);
    // The stub check runs this over the whole stub at every start.
    crc_register = crc32_update_fast(crc_register, buf, (size_t)got);
    return got;
}

static uint16_t take_word(void)
{
    uint16_t v = get_le16(header_buffer + parse_pos);
    parse_pos += 2;
    return v;
}

static uint32_t take_long(void)
{
    uint32_t v = get_le32(header_buffer + parse_pos);
    parse_pos += 4;
    return v;
}

bool is_native_host(unsigned host_os)
{
    for (const int *h = native_hosts; *h >= 0; h++)
        if ((unsigned)*h == host_os)
            return true;
    return false;
}

bool keeps_8bit_text(unsigned host_os)
{
    return is_native_host(host_os) || (int)host_os == plat_own_host_os();
}

// A byte 0xC1 becomes 0x41, but 0x80 becomes NUL and so shortens the text; read_header therefore
// measures the name afterwards.
void strip_high_bits(char *text)
{
    for (; *text; text++)
        *text = (char)(*text & 0x7F);
}

void to_dos_separators(char *text)
{
    for (; *text; text++)
        if (*text == '/')
            *text = '\\';
}

// "C:\A\B.TXT" gives 5. Without a separator the result is 0, and a trailing separator gives the
// length of the name, hence an empty base name.
int find_name_start(const char *name)
{
    int start = 0;
    for (int i = 0; name[i]; i++)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':')
            start = i + 1;
    return start;
}

static void seek_to(uint32_t pos)
{
    if (fs_seek(archive.file, (long)pos, 0) != 0)
        damaged_file();
}

static int read_own_file(void *, uint32_t pos, uint8_t *buf, unsigned n)
{
    if (fs_seek(archive.file, (long)pos, 0) != 0 || fs_read(archive.file, buf, n) != n)
        return -1;
    return 0;
}

uint32_t stub_size(void)
{
    uint8_t magic[4];
    seek_to(0);
    bool native = fs_read(archive.file, magic, 4) == 4 && is_elf_image(magic, 4);
    // A native stub ends where its ELF headers say its image ends, a Windows stub where its
    // last section does; the archive lies below S + 30000 behind either.
    uint32_t s = native ? elf_image_end_read(read_own_file, nullptr)
                        : pe_image_end_read(read_own_file, nullptr);
    // A native stub must yield an end, whereas a 0 from the PE reader falls through to the sizes
    // in the MZ header.
    if (native && s == 0)
        damaged_file();
    if (s) {
        search_limit = s + KOV_SEARCH_LIMIT;
        return s;
    }
    search_limit = KOV_SEARCH_LIMIT;
    seek_to(2);
    uint16_t last_page = read_word();
    uint16_t pages = read_word();
    return mz_image_size(last_page, pages);
}

// Tries each 0x60 0xEA pair from the stream's position on as a header: a size word, the block,
// then a CRC that must match. On success the stream is left on the pair's first byte, which
// locate_archive relies on. The trials overwrite header_buffer and crc_register.
int32_t find_main_header(void)
{
    uint32_t p = (uint32_t)fs_tell(archive.file);
    while (p < search_limit) {
        // Next 0x60 0xEA pair whose first byte lies below the limit.
        uint32_t q = p;
        // q stays the offset of prev: bytes 0x60 0x60 0xEA at 100 end the loop with q = 101.
        int prev = read_byte();
        for (;;) {
            int c = read_byte();
            if (prev == 0x60 && c == 0xEA)
                break;
            prev = c;
            if (++q >= search_limit)
                return (int32_t)(search_limit + 1);
        }
        uint16_t size = read_word();
        if (size <= KOV_MAX_BASIC_HEADER) {
            crc_register = 0xFFFFFFFFu;
            read_block_crc(header_buffer, size);
            if (read_long() == ~crc_register) {
                seek_to(q);
                return (int32_t)q;
            }
        }
        // The real header may begin inside the block just read, so a failed candidate moves the
        // search on by one byte and not past the whole block.
        p = q + 1;
        seek_to(p);
    }
    return (int32_t)p;
}

bool locate_archive(void)
{
    uint32_t s = stub_size();
    seek_to(s);
    archive.archive_start = find_main_header();

    // The expected CRC lies just before the header, where a successful search leaves the stream;
    // with no room for it, stored stays 0.
    uint32_t stored = 0;
    long after = fs_tell(archive.file);
    if (after >= KOV_STUB_CRC_SIZE) {
        seek_to((uint32_t)after - KOV_STUB_CRC_SIZE);
        stored = read_long();
    }

    seek_to(0);
    // The preset has to follow the search, which runs its candidates through the same register.
    crc_register = 0xFFFFFFFFu;
    uint8_t chunk[256];
    uint32_t done = 0;
    while (done < s) {
        // A stub of 600 bytes is read as 256, 256 and 88, so nothing behind it enters the CRC.
        uint32_t n = s - done < sizeof chunk ? s - done : (uint32_t)sizeof chunk;
        int got = read_block_crc(chunk, (int)n);
        if (got <= 0)
            break;
        done += (uint32_t)got;
    }
    seek_to((uint32_t)archive.archive_start);
    return ~crc_register != stored && !options.skip_checks;
}

// Copies a NUL-terminated text that must end inside the basic header; -1 when it does not.
static int copy_header_text(char *dst, unsigned limit, unsigned from, unsigned size)
{
    const uint8_t *src = header_buffer + from;
    const void *end = memchr(src, 0, size - from);
    if (!end)
        return -1;
    unsigned len = (unsigned)((const uint8_t *)end - src);
    // A text of limit bytes or more is cut and gets no terminator here; read_header puts a 0 in
    // the last byte of both buffers itself.
    if (len >= limit)
        len = limit;
    memcpy(dst, src, len);
    if (len < limit)
        dst[len] = 0;
    // Counts from the NUL in the source even when the copy was cut, so the next text is still
    // found: a NUL at 40 gives 41.
    return (int)((const uint8_t *)end - header_buffer) + 1;
}

// Expects the stream on a header ID. The main header has to be read first, with is_main set,
// because it sets archive.dual_names, which decides how the texts of later headers are assigned.
int read_header(int is_main)
{
    if (read_word() != KOV_HEADER_ID)
        fatal_error("Bad archive header");
    uint16_t size = read_word();
    header.basic_header_size = size;
    // The end marker has no CRC to read, and apart from basic_header_size the fields keep the
    // values of the header before.
    if (size == 0)
        return 0;
    if (size > KOV_MAX_BASIC_HEADER)
        fatal_error("Bad archive header");

    crc_register = 0xFFFFFFFFu;
    int got = read_block_crc(header_buffer, size);
    if (read_long() != ~crc_register)
        fatal_error("Header data error");
    // A short header keeps no stale bytes from the one before in its fixed fields.
    if (got < KOV_FIRST_HEADER_SIZE_EXT)
        memset(header_buffer + got, 0, (size_t)(KOV_FIRST_HEADER_SIZE_EXT - got));

    const uint8_t *b = header_buffer;
    header.first_header_size = b[KOV_OFF_FIRST_HEADER_SIZE];
    header.archiver_version = b[KOV_OFF_ARCHIVER_VERSION];
    header.version_needed = b[KOV_OFF_VERSION_NEEDED];
    header.host_os = b[KOV_OFF_HOST_OS];
    header.header_flags = b[KOV_OFF_FLAGS];
    header.method = b[KOV_OFF_METHOD];
    header.file_type = b[KOV_OFF_FILE_TYPE];
    header.garble_modifier = b[KOV_OFF_GARBLE_MODIFIER];
    parse_pos = KOV_OFF_MODIFIED_TIME;
    header.modified_time = take_long();
    header.compressed_size = (int32_t)take_long();
    header.original_size = (int32_t)take_long();
    header.file_crc = take_long();
    header.name_start = (int16_t)take_word();
    header.access_mode = take_word();
    take_word();

    // Both texts must end inside the basic header.
    unsigned name_at = header.first_header_size;
    // Keeps the unsigned size - from in copy_header_text from wrapping to a huge search length.
    if (name_at >= size)
        fatal_error("Bad archive header");
    int comment_at = copy_header_text(header.entry_name, PATH_SIZE, name_at, size);
    if (comment_at < 0 || (unsigned)comment_at >= size ||
        copy_header_text(header.entry_comment, COMMENT_SIZE, (unsigned)comment_at, size) < 0)
        fatal_error("Bad archive header");

    header.access_time = 0;
    header.creation_time = 0;
    if (!is_main) {
        // The two texts trade places here. These copies need no check of their own, since both
        // terminators were found above.
        if (long_names_in_use && archive.dual_names) {
            copy_header_text(header.entry_name, PATH_SIZE, (unsigned)comment_at, size);
            copy_header_text(header.entry_comment, COMMENT_SIZE, name_at, size);
        }
        if (header.first_header_size >= KOV_FIRST_HEADER_SIZE_EXT) {
            parse_pos = KOV_OFF_ACCESS_TIME;
            header.access_time = take_long();
            header.creation_time = take_long();
        }
    }
    header.entry_name[PATH_SIZE - 1] = 0;
    header.entry_comment[COMMENT_SIZE - 1] = 0;

    bool native = is_native_host(header.host_os);
    if (native) {
        plat_stored_text(header.entry_name, PATH_SIZE, header.host_os);
        plat_stored_text(header.entry_comment, COMMENT_SIZE, header.host_os);
    }
    if (!keeps_8bit_text(header.host_os))
        strip_high_bits(header.entry_name);
    if (header.header_flags & KOV_FLAG_SLASHES)
        to_dos_separators(header.entry_name);
    if (native)
        header.name_start = (int16_t)find_name_start(header.entry_name);
    // A foreign host's stored offset is kept, but only inside the name.
    int16_t start = header.name_start;
    int16_t len = (int16_t)strlen(header.entry_name);
    if (start < 0)
        start = 0;
    if (start > len)
        start = len;
    // Points into entry_name, so it is set after the changes made there in place and holds until
    // the next header is read.
    header.base_name = header.entry_name + start;
    if (!keeps_8bit_text(header.host_os))
        strip_high_bits(header.entry_comment);
    header.is_garbled = (header.header_flags & KOV_FLAG_GARBLED) != 0;

    // The sizes were converted to signed, so stored values from 0x80000000 up arrive here as
    // negative numbers.
    if (header.original_size < 0 || header.compressed_size < 0)
        fatal_error("Bad archive header");
    if (is_main) {
        if (header.header_flags & KOV_FLAG_SECURED) {
            archive.archive_secured = true;
            archive.envelope_position = header.file_crc;
        }
        if (header.header_flags & KOV_FLAG_DUAL_NAMES)
            archive.dual_names = true;
    }

    // Each extended header is a size word, that many bytes and a CRC. They are skipped with the
    // CRC unchecked, and the stream ends up behind the zero size word that closes the list.
    for (uint16_t n = read_word(); n != 0; n = read_word())
        if (fs_seek(archive.file, (long)(uint16_t)(n + KOV_HEADER_CRC_SIZE), 1) != 0)
            damaged_file();
    return 1;
}
