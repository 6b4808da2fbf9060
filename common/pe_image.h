// The end of a Windows (PE) stub's image: an MZ header whose e_lfanew points to "PE\0\0", and
// the image ends where the raw data of its last section ends. The stub reads the records one
// by one from its own file; the packer has the whole file in memory. Both walk the records
// here, so they agree on S.
#ifndef KOV_COMMON_PE_IMAGE_H
#define KOV_COMMON_PE_IMAGE_H

#include "common/elf_image.h"

#include <stddef.h>
#include <stdint.h>

enum {
    MZ_HEADER_SIZE = 64,  // the DOS header up to and including e_lfanew
    PE_HEADERS_SIZE = 24, // "PE\0\0" and the COFF file header
    PE_SECTION_SIZE = 40, // one section table record
    PE_MAX_SECTIONS = 96, // the loader's own limit
};

// The image end of a file read through `read` (the reader of the ELF rule); 0 when it is no
// PE image (no MZ header, or its e_lfanew leads to no "PE\0\0") or a record cannot be read.
uint32_t pe_image_end_read(ElfRead read, void *source);
// The image end of a whole file in memory; 0 when it is no usable PE file.
uint32_t pe_image_end(const uint8_t *file, size_t size);

#endif
