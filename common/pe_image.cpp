/*
 * Follows the DOS header to the PE header and returns the larger of the section table's end and
 * the furthest end of raw section data.
 */
#include "common/pe_image.h"

#include "common/bytes.h"

uint32_t pe_image_end_read(ElfRead read, void *source)
{
    uint8_t record[MZ_HEADER_SIZE];
    if (read(source, 0, record, MZ_HEADER_SIZE) != 0 || record[0] != 'M' || record[1] != 'Z')
        return 0;
    uint32_t at = get_le32(record + 0x3C);
    // The PE header lies behind the DOS header.
    if (at < MZ_HEADER_SIZE || at > 0x10000000u || read(source, at, record, PE_HEADERS_SIZE) != 0 ||
        record[0] != 'P' || record[1] != 'E' || record[2] != 0 || record[3] != 0)
        return 0;
    // The count and table position are taken out before the loop reads section records over the
    // same buffer.
    uint32_t count = get_le16(record + 6);
    uint32_t table = at + PE_HEADERS_SIZE + get_le16(record + 20);
    if (count < 1 || count > PE_MAX_SECTIONS)
        return 0;
    uint32_t end = table + count * PE_SECTION_SIZE;
    for (uint32_t i = 0; i < count; i++) {
        if (read(source, table + i * PE_SECTION_SIZE, record, PE_SECTION_SIZE) != 0)
            return 0;
        uint32_t size = get_le32(record + 16), offset = get_le32(record + 20);
        if (size == 0)
            continue;
        // The room is tested by subtraction because the 32-bit sum could wrap; a range that passes
        // the limit counts as ending at 0xFFFFFFFF.
        uint32_t e = size > 0xFFFFFFFFu - offset ? 0xFFFFFFFFu : offset + size;
        if (e > end)
            end = e;
    }
    return end;
}

uint32_t pe_image_end(const uint8_t *file, size_t size)
{
    MemoryFile f = {file, size};
    return pe_image_end_read(read_memory, &f);
}
