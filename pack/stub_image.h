// What kovpack needs beside the archive writer: stub facts and the CRC.
#ifndef KOV_PACK_STUB_IMAGE_H
#define KOV_PACK_STUB_IMAGE_H

#include "common/crc32.h"
#include "pack/archive_writer.h"

#include <stdint.h>

#include <string>

namespace kovpack
{

// The standard CRC-32 of the bytes (common/crc32.cpp computes it).
inline uint32_t crc32_of(const std::string &bytes)
{
    return ::crc32_of(bytes.data(), bytes.size());
}
// The stub length S as the stub itself computes it: the end of the image for an ELF file
// (0 when its headers are unusable), the end of the last section's raw data for a PE
// file, (P - 1) * 512 + L in 16-bit arithmetic for any other.
uint32_t stub_image_size(const std::string &stub);
// What goes in front of the archive: the stub's first S bytes and their CRC-32.
std::string stub_prefix(const std::string &stub);
// True for a Windows stub: an MZ file whose e_lfanew leads to a usable PE header. The archive
// search then covers positions below S + 30000, as behind an ELF stub.
bool is_windows_stub(const std::string &stub);

} // namespace kovpack

#endif
