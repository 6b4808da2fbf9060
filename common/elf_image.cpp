/*
 * Finds where an ELF file's image ends: the largest end among the file header, its two header
 * tables and the file ranges their records describe. elf_image_end wraps a memory buffer as a read
 * source for elf_image_end_read, which decodes the header with elf_read_layout and then passes
 * each table record to elf_record_end. The layout checks must come first, because the later reads
 * and position arithmetic rely on them. Separately, elf_read_kind and elf_stub_machine classify a
 * header without looking at its tables.
 */
#include "common/elf_image.h"

#include "common/bytes.h"

#include <string.h>

static uint32_t clamp32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v;
}

bool is_elf_image(const uint8_t *bytes, size_t n)
{
    return n >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

void elf_read_kind(const uint8_t *ehdr, ElfKind *kind)
{
    kind->elf_class = ehdr[4];
    kind->byte_order = ehdr[5];
    // The byte order has to be known before the 16-bit fields can be read; any value other than 2
    // is read as little-endian.
    bool big = kind->byte_order == 2;
    uint16_t type = big ? get_be16(ehdr + 16) : get_le16(ehdr + 16);
    kind->executable = type == 2 || type == 3; // ET_EXEC, ET_DYN
    kind->machine = big ? get_be16(ehdr + 18) : get_le16(ehdr + 18);
}

const char *elf_stub_machine(const ElfKind *kind)
{
    if (kind->elf_class != 2 || kind->byte_order != 1 || !kind->executable)
        return nullptr;
    if (kind->machine == ELF_MACHINE_X86_64)
        return "x86-64";
    if (kind->machine == ELF_MACHINE_AARCH64)
        return "aarch64";
    return nullptr;
}

int elf_read_layout(const uint8_t *ehdr, ElfLayout *layout)
{
    if (!is_elf_image(ehdr, ELF_HEADER_SIZE) || ehdr[5] != 1) // little-endian only
        return -1;
    if (ehdr[4] == 2) {
        layout->is64 = 1;
        uint64_t phoff = get_le64(ehdr + 32), shoff = get_le64(ehdr + 40);
        // Offsets are kept in 32 bits, so a larger one is refused instead of being cut.
        if (phoff > 0xFFFFFFFFu || shoff > 0xFFFFFFFFu)
            return -1;
        layout->ph_offset = (uint32_t)phoff;
        layout->sh_offset = (uint32_t)shoff;
        layout->ph_size = (uint32_t)get_le16(ehdr + 54);
        layout->ph_count = (uint32_t)get_le16(ehdr + 56);
        layout->sh_size = (uint32_t)get_le16(ehdr + 58);
        layout->sh_count = (uint32_t)get_le16(ehdr + 60);
    } else if (ehdr[4] == 1) {
        layout->is64 = 0;
        layout->ph_offset = (uint32_t)get_le32(ehdr + 28);
        layout->sh_offset = (uint32_t)get_le32(ehdr + 32);
        layout->ph_size = (uint32_t)get_le16(ehdr + 42);
        layout->ph_count = (uint32_t)get_le16(ehdr + 44);
        layout->sh_size = (uint32_t)get_le16(ehdr + 46);
        layout->sh_count = (uint32_t)get_le16(ehdr + 48);
    } else {
        return -1;
    }
    uint32_t min_ph = layout->is64 ? 56 : 32, min_sh = layout->is64 ? 64 : 40;
    // An empty table may give any record size. Otherwise the minimum keeps the fields that
    // elf_record_end reads inside the record, and the maximum lets a record fit the buffer of
    // elf_image_end_read.
    if ((layout->ph_count && (layout->ph_size < min_ph || layout->ph_size > ELF_RECORD_MAX)) ||
        (layout->sh_count && (layout->sh_size < min_sh || layout->sh_size > ELF_RECORD_MAX)))
        return -1;
    // Without tables the image still covers the header. With 13 program headers of 56 bytes at
    // offset 64, ph_end is 64 + 728 = 792.
    uint64_t end = layout->is64 ? 64 : 52;
    uint64_t ph_end = (uint64_t)layout->ph_offset + (uint64_t)layout->ph_count * layout->ph_size;
    uint64_t sh_end = (uint64_t)layout->sh_offset + (uint64_t)layout->sh_count * layout->sh_size;
    if (layout->ph_count && ph_end > end)
        end = ph_end;
    if (layout->sh_count && sh_end > end)
        end = sh_end;
    if (end > 0xFFFFFFFFu)
        return -1;
    layout->tables_end = (uint32_t)end;
    return 0;
}

uint32_t elf_record_end(const ElfLayout *layout, const uint8_t *record, int is_section)
{
    uint64_t offset, size;
    if (is_section) {
        if (get_le32(record + 4) == 8) // SHT_NOBITS occupies no file bytes
            return 0;
        offset = layout->is64 ? get_le64(record + 24) : get_le32(record + 16);
        size = layout->is64 ? get_le64(record + 32) : get_le32(record + 20);
    } else {
        offset = layout->is64 ? get_le64(record + 8) : get_le32(record + 4);
        size = layout->is64 ? get_le64(record + 32) : get_le32(record + 16);
    }
    // An empty range gives 0 whatever its offset, so it cannot push the image end outwards.
    return size ? clamp32(offset + size) : 0;
}

uint32_t elf_image_end_read(ElfRead read, void *source)
{
    uint8_t record[ELF_RECORD_MAX];
    ElfLayout layout;
    if (read(source, 0, record, ELF_HEADER_SIZE) != 0 || elf_read_layout(record, &layout) != 0)
        return 0;
    uint32_t end = layout.tables_end;
    for (int is_section = 0; is_section < 2; is_section++) {
        uint32_t base = is_section ? layout.sh_offset : layout.ph_offset;
        uint32_t count = is_section ? layout.sh_count : layout.ph_count;
        uint32_t step = is_section ? layout.sh_size : layout.ph_size;
        // The tables end below 4 GiB (elf_read_layout), so no position wraps.
        for (uint32_t i = 0; i < count; i++) {
            // One unreadable record makes the whole result 0, not an end that leaves that record
            // out.
            if (read(source, base + i * step, record, step) != 0)
                return 0;
            uint32_t e = elf_record_end(&layout, record, is_section);
            if (e > end)
                end = e;
        }
    }
    return end;
}

int read_memory(void *source, uint32_t pos, uint8_t *buf, unsigned n)
{
    const MemoryFile *f = (const MemoryFile *)source;
    // The sum is taken in 64 bits, so a position near 4 GiB cannot wrap past the check. A range
    // not wholly inside the file copies nothing.
    if ((uint64_t)pos + n > f->size)
        return -1;
    memcpy(buf, f->bytes + pos, n);
    return 0;
}

uint32_t elf_image_end(const uint8_t *file, size_t size)
{
    MemoryFile f = {file, size};
    return elf_image_end_read(read_memory, &f);
}
