// Writing KOV archives and self-extractors. Used by kovpack and, as a fixture maker, by the
// tests (which also build damaged files from these pieces).
#ifndef KOV_PACK_ARCHIVE_WRITER_H
#define KOV_PACK_ARCHIVE_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace kovpack {

// One header block with its fields as they are to be stored.
struct HeaderFields {
    uint8_t first_header_size = 30; // 46 adds the access and creation times
    uint8_t archiver_version = 11;
    uint8_t version_needed = 1;
    uint8_t host_os = 0;
    uint8_t flags = 0;
    uint8_t method = 0;
    uint8_t file_type = 0;
    uint8_t garble_modifier = 0;
    uint32_t modified_time = 0;
    int32_t compressed_size = 0;
    int32_t original_size = 0;
    uint32_t file_crc = 0;
    int16_t name_start = 0;
    uint16_t access_mode = 0x20;
    uint32_t access_time = 0;
    uint32_t creation_time = 0;
    std::string name;
    std::string comment;
};

// The bytes of the basic header (fixed part, name, NUL, comment, NUL).
std::string basic_header_bytes(const HeaderFields &h);
// A whole header block: id, size, basic header, CRC, and a zero extended-header size.
std::string header_block(const HeaderFields &h);
// The end marker: id and a basic header size of 0.
std::string end_marker();

// One entry as kovpack stores it.
struct EntrySpec {
    std::string name;         // DOS name, '\' separators
    std::string comment;
    std::string data;         // the original bytes (empty for a directory)
    uint8_t file_type = 0;    // 0 binary, 1 text, 3 directory
    uint8_t method = 0;       // 0 stored, 1..3 compressed (an entry that does not shrink is stored)
    uint8_t host_os = 0;
    uint32_t modified_time = 0;
    uint16_t access_mode = 0x20;
    bool extended_times = false; // write first_header_size 46 with the two times below
    uint32_t access_time = 0;
    uint32_t creation_time = 0;
    std::string password;     // garbled when not empty
    uint8_t garble_modifier = 0;
};

struct ArchiveSpec {
    std::string name = "ARCHIVE.KOV"; // the main header's name field
    std::string comment;              // may begin with a "))" built-in command line
    uint32_t archive_time = 0;
    uint8_t host_os = 0;
    uint8_t flags = 0;                // 0x40 secured (set by signing), 0x80 dual names
    std::vector<EntrySpec> entries;
    std::string signature;            // signs the archive when not empty (at most 76 characters)
};

// The header and data of one entry, compressed and garbled as its spec says.
std::string entry_bytes(const EntrySpec &e);
// Main header, entries and end marker (no envelope: signing needs the whole file).
std::string archive_bytes(const ArchiveSpec &a);
// stub + CRC-32 of the stub + archive (+ envelope when signed).
std::string self_extractor_bytes(const std::string &stub, const ArchiveSpec &a);

// A packed DOS date-time from local broken-down time.
uint32_t dos_time(int year, int month, int day, int hour, int minute, int second);
uint32_t dos_time_from_unix(long long unix_seconds);

} // namespace kovpack

#endif
