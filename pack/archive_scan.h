// Reading back the header blocks of a self-extractor in memory, the way the stub finds them.
#ifndef KOV_PACK_ARCHIVE_SCAN_H
#define KOV_PACK_ARCHIVE_SCAN_H

#include "pack/archive_writer.h"

#include <stddef.h>

#include <string>
#include <vector>

namespace kovpack
{

struct ScannedHeader {
    size_t offset = 0;      // of the id bytes
    size_t basic_size = 0;  // bytes of the basic header
    size_t data_offset = 0; // first byte behind the header block (and its extended headers)
    HeaderFields fields;
};

// The archive start as the stub finds it: from the stub size S, the first 0x60 0xEA whose size
// word and header CRC hold, below S + 30000 for an ELF or PE stub and below 30000 for any other.
// Returns 0, or -1 with a message.
int find_archive_start(const std::string &file, size_t &start, std::string &error);

// Reads the main header and every file header from `start` to the end marker; `end` is the
// position behind the end marker. Returns 0, or -1 with a message.
int scan_archive(const std::string &file, size_t start, std::vector<ScannedHeader> &headers,
                 size_t &end, std::string &error);

} // namespace kovpack

#endif
