/*
 * Locates the archive behind a self-extractor's stub and reads its headers back, all from a file
 * held in memory. The position that find_archive_start yields is what scan_archive takes as its
 * start, and both rely on header_holds to tell a real header from chance bytes. Failures come back
 * as -1 with a message in error.
 */
#include "pack/archive_scan.h"

#include "common/bytes.h"
#include "common/elf_image.h"
#include "common/format.h"
#include "pack/stub_image.h"

namespace kovpack
{

// No bounds check here or in get32: the caller first makes sure that the bytes from `at` lie
// inside s.
static uint32_t get16(const std::string &s, size_t at)
{
    return get_le16((const uint8_t *)s.data() + at);
}

static uint32_t get32(const std::string &s, size_t at)
{
    return get_le32((const uint8_t *)s.data() + at);
}

// True when a header block with a sound size and CRC begins at `at`.
static bool header_holds(const std::string &file, size_t at)
{
    // The length test must come first, as it keeps get16 from reading past the end.
    if (at + KOV_BLOCK_PREFIX > file.size() || get16(file, at) != KOV_HEADER_ID)
        return false;
    size_t size = get16(file, at + 2);
    // The CRC covers the basic header alone, not the id and size in front. With a 4-byte prefix,
    // at 100 and size 40 put the basic header at 104 to 143 and its CRC at 144 to 147.
    size_t crc_at = at + KOV_BLOCK_PREFIX + size;
    if (size > KOV_MAX_BASIC_HEADER || crc_at + KOV_HEADER_CRC_SIZE > file.size())
        return false;
    return crc32_of(file.substr(at + KOV_BLOCK_PREFIX, size)) == get32(file, crc_at);
}

int find_archive_start(const std::string &file, size_t &start, std::string &error)
{
    uint32_t s = stub_image_size(file);
    if (s == 0 || s > file.size()) {
        error = "no self-extractor stub at the start of the file";
        return -1;
    }
    bool behind_image =
        is_elf_image((const uint8_t *)file.data(), file.size()) || is_windows_stub(file);
    // An ELF or PE stub of 50000 bytes is searched from 50000 up to 79999; any other stub of 20000
    // bytes only from 20000 up to 29999.
    size_t limit = behind_image ? (size_t)s + KOV_SEARCH_LIMIT : (size_t)KOV_SEARCH_LIMIT;
    for (size_t q = s; q < limit && q + 1 < file.size(); q++) {
        // The casts matter where char is signed, since 0xEA would otherwise compare as a negative
        // number.
        if ((uint8_t)file[q] == 0x60 && (uint8_t)file[q + 1] == 0xEA && header_holds(file, q)) {
            start = q;
            return 0;
        }
    }
    error = "no archive found behind the stub";
    return -1;
}

// On failure headers keeps the entries read so far, and end is left unset.
int scan_archive(const std::string &file, size_t start, std::vector<ScannedHeader> &headers,
                 size_t &end, std::string &error)
{
    size_t at = start;
    headers.clear();
    while (true) {
        if (at + KOV_BLOCK_PREFIX > file.size() || get16(file, at) != KOV_HEADER_ID) {
            error = "bad archive header at offset " + std::to_string(at);
            return -1;
        }
        size_t size = get16(file, at + 2);
        if (size == 0) {
            if (headers.empty()) {
                error = "the archive has no main header";
                return -1;
            }
            end = at + KOV_BLOCK_PREFIX;
            return 0;
        }
        // The minimum size lets the fixed fields below be read without further checks.
        if (!header_holds(file, at) || size < KOV_FIRST_HEADER_SIZE) {
            error = "damaged archive header at offset " + std::to_string(at);
            return -1;
        }
        ScannedHeader h;
        h.offset = at;
        h.basic_size = size;
        const std::string basic = file.substr(at + KOV_BLOCK_PREFIX, size);
        HeaderFields &f = h.fields;
        f.first_header_size = (uint8_t)basic[KOV_OFF_FIRST_HEADER_SIZE];
        f.archiver_version = (uint8_t)basic[KOV_OFF_ARCHIVER_VERSION];
        f.version_needed = (uint8_t)basic[KOV_OFF_VERSION_NEEDED];
        f.host_os = (uint8_t)basic[KOV_OFF_HOST_OS];
        f.flags = (uint8_t)basic[KOV_OFF_FLAGS];
        f.method = (uint8_t)basic[KOV_OFF_METHOD];
        f.file_type = (uint8_t)basic[KOV_OFF_FILE_TYPE];
        f.garble_modifier = (uint8_t)basic[KOV_OFF_GARBLE_MODIFIER];
        f.modified_time = get32(basic, KOV_OFF_MODIFIED_TIME);
        f.compressed_size = (int32_t)get32(basic, KOV_OFF_COMPRESSED_SIZE);
        f.original_size = (int32_t)get32(basic, KOV_OFF_ORIGINAL_SIZE);
        f.file_crc = get32(basic, KOV_OFF_FILE_CRC);
        f.name_start = (int16_t)get16(basic, KOV_OFF_NAME_START);
        f.access_mode = (uint16_t)get16(basic, KOV_OFF_ACCESS_MODE);
        // The name's position comes from the file, so it is tested before the search. A missing
        // NUL after either the name or the comment leaves comment_end at npos.
        size_t name_at = f.first_header_size;
        size_t name_end = name_at < basic.size() ? basic.find('\0', name_at) : std::string::npos;
        size_t comment_end =
            name_end == std::string::npos ? name_end : basic.find('\0', name_end + 1);
        if (comment_end == std::string::npos || f.compressed_size < 0 || f.original_size < 0) {
            error = "damaged archive header at offset " + std::to_string(at);
            return -1;
        }
        f.name = basic.substr(name_at, name_end - name_at);
        f.comment = basic.substr(name_end + 1, comment_end - name_end - 1);
        at += KOV_BLOCK_PREFIX + size + KOV_HEADER_CRC_SIZE;
        // Extended headers are stepped over without testing their CRCs; a size word of 0 ends
        // them.
        while (true) { // extended headers: size, bytes, CRC
            if (at + 2 > file.size()) {
                error = "archive cut short at offset " + std::to_string(at);
                return -1;
            }
            size_t n = get16(file, at);
            at += 2;
            if (n == 0)
                break;
            at += n + KOV_HEADER_CRC_SIZE;
        }
        h.data_offset = at;
        // The first header is the main one, which has no data behind it.
        if (!headers.empty())
            at += (size_t)f.compressed_size;
        headers.push_back(h);
        if (at > file.size()) {
            error = "archive cut short in the data of " + f.name;
            return -1;
        }
    }
}

} // namespace kovpack
