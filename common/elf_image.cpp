#include "common/elf_image.h"

#include <string.h>

static uint64_t get_le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

static uint32_t clamp32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v;
}

bool is_elf_image(const uint8_t *bytes, size_t n)
{
    return n >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

int elf_read_layout(const uint8_t *ehdr, ElfLayout *layout)
{
    if (!is_elf_image(ehdr, ELF_HEADER_SIZE) || ehdr[5] != 1) // little-endian only
        return -1;
    if (ehdr[4] == 2) {
        layout->is64 = 1;
        uint64_t phoff = get_le(ehdr + 32, 8), shoff = get_le(ehdr + 40, 8);
        if (phoff > 0xFFFFFFFFu || shoff > 0xFFFFFFFFu)
            return -1;
        layout->ph_offset = (uint32_t)phoff;
        layout->sh_offset = (uint32_t)shoff;
        layout->ph_size = (uint32_t)get_le(ehdr + 54, 2);
        layout->ph_count = (uint32_t)get_le(ehdr + 56, 2);
        layout->sh_size = (uint32_t)get_le(ehdr + 58, 2);
        layout->sh_count = (uint32_t)get_le(ehdr + 60, 2);
    } else if (ehdr[4] == 1) {
        layout->is64 = 0;
        layout->ph_offset = (uint32_t)get_le(ehdr + 28, 4);
        layout->sh_offset = (uint32_t)get_le(ehdr + 32, 4);
        layout->ph_size = (uint32_t)get_le(ehdr + 42, 2);
        layout->ph_count = (uint32_t)get_le(ehdr + 44, 2);
        layout->sh_size = (uint32_t)get_le(ehdr + 46, 2);
        layout->sh_count = (uint32_t)get_le(ehdr + 48, 2);
    } else {
        return -1;
    }
    uint32_t min_ph = layout->is64 ? 56 : 32, min_sh = layout->is64 ? 64 : 40;
    if ((layout->ph_count && (layout->ph_size < min_ph || layout->ph_size > ELF_RECORD_MAX)) ||
        (layout->sh_count && (layout->sh_size < min_sh || layout->sh_size > ELF_RECORD_MAX)))
        return -1;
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
        if (get_le(record + 4, 4) == 8) // SHT_NOBITS occupies no file bytes
            return 0;
        offset = layout->is64 ? get_le(record + 24, 8) : get_le(record + 16, 4);
        size = layout->is64 ? get_le(record + 32, 8) : get_le(record + 20, 4);
    } else {
        offset = layout->is64 ? get_le(record + 8, 8) : get_le(record + 4, 4);
        size = layout->is64 ? get_le(record + 32, 8) : get_le(record + 16, 4);
    }
    return size ? clamp32(offset + size) : 0;
}

uint32_t elf_image_end(const uint8_t *file, size_t size)
{
    ElfLayout layout;
    if (size < ELF_HEADER_SIZE || elf_read_layout(file, &layout) != 0)
        return 0;
    uint32_t end = layout.tables_end;
    for (int is_section = 0; is_section < 2; is_section++) {
        uint32_t base = is_section ? layout.sh_offset : layout.ph_offset;
        uint32_t count = is_section ? layout.sh_count : layout.ph_count;
        uint32_t step = is_section ? layout.sh_size : layout.ph_size;
        for (uint32_t i = 0; i < count; i++) {
            uint64_t at = (uint64_t)base + (uint64_t)i * step;
            if (at + step > size)
                return 0;
            uint32_t e = elf_record_end(&layout, file + at, is_section);
            if (e > end)
                end = e;
        }
    }
    return end;
}
