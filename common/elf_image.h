// The end of a native (ELF) stub's image: the largest end of its header tables and of the
// file ranges they describe. The stub reads the records one by one from its own file; the
// packer has the whole file in memory. Both walk the records here, so they agree on S.
#ifndef KOV_COMMON_ELF_IMAGE_H
#define KOV_COMMON_ELF_IMAGE_H

#include <stddef.h>
#include <stdint.h>

enum { ELF_HEADER_SIZE = 64, ELF_RECORD_MAX = 64 };

struct ElfLayout {
    int is64;
    uint32_t ph_offset, ph_count, ph_size; // program header table
    uint32_t sh_offset, sh_count, sh_size; // section header table
    uint32_t tables_end;                   // largest end of the two tables (and the header)
};

// True when the bytes begin with the ELF magic.
bool is_elf_image(const uint8_t *bytes, size_t n);

// What kind of ELF file a header describes. Native stubs are 64-bit little-endian executables
// (plain, or position-independent) for the machines named by elf_stub_machine; behind any other
// kind a self-extractor could not be run to find its archive.
enum { ELF_KIND_SIZE = 20, ELF_MACHINE_X86_64 = 62, ELF_MACHINE_AARCH64 = 183 };
struct ElfKind {
    int elf_class;    // 1 for 32-bit, 2 for 64-bit; anything else is no valid header
    int byte_order;   // 1 little-endian, 2 big-endian
    int executable;   // type: an executable, plain or position-independent
    uint16_t machine; // machine number
};
// Reads the kind from the first ELF_KIND_SIZE bytes of an ELF file.
void elf_read_kind(const uint8_t *ehdr, ElfKind *kind);
// The machine's name ("x86-64", "aarch64") when the kind is a native stub's; null otherwise.
const char *elf_stub_machine(const ElfKind *kind);
// Reads the table layout from the first 64 bytes; 0, or -1 when it is no little-endian ELF
// file or its tables do not fit 32-bit offsets.
int elf_read_layout(const uint8_t *ehdr, ElfLayout *layout);
// End of the file range of one program header (is_section 0) or section header (1); 0 for
// ranges that take no file bytes.
uint32_t elf_record_end(const ElfLayout *layout, const uint8_t *record, int is_section);
// Reads n bytes at pos of the file into buf; 0, or -1 when they cannot be read.
typedef int (*ElfRead)(void *source, uint32_t pos, uint8_t *buf, unsigned n);
// The image end of a file read through `read`; 0 when it is no usable ELF file or a record
// cannot be read.
uint32_t elf_image_end_read(ElfRead read, void *source);
// A file in memory as a source of reads (read_memory), for the packer and the tests.
struct MemoryFile {
    const uint8_t *bytes;
    size_t size;
};
int read_memory(void *source, uint32_t pos, uint8_t *buf, unsigned n);
// The image end of a whole file in memory; 0 when it is not a usable ELF file.
uint32_t elf_image_end(const uint8_t *file, size_t size);

#endif
