#include "pack/archive_writer.h"

#include "common/crc32.h"
#include "common/elf_image.h"
#include "common/format.h"
#include "pack/encoder.h"
#include "pack/sign.h"
#include "pack/stub_image.h"

#include <time.h>

namespace kovpack
{

static void put8(std::string &out, uint32_t v)
{
    out.push_back((char)(v & 0xFF));
}

static void put16(std::string &out, uint32_t v)
{
    put8(out, v);
    put8(out, v >> 8);
}

static void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

uint32_t crc32_of(const std::string &bytes)
{
    static bool table_built = false;
    if (!table_built) {
        crc_build_table();
        table_built = true;
    }
    return ~crc32_update(0xFFFFFFFFu, bytes.data(), bytes.size());
}

std::string basic_header_bytes(const HeaderFields &h)
{
    std::string b;
    put8(b, h.first_header_size);
    put8(b, h.archiver_version);
    put8(b, h.version_needed);
    put8(b, h.host_os);
    put8(b, h.flags);
    put8(b, h.method);
    put8(b, h.file_type);
    put8(b, h.garble_modifier);
    put32(b, h.modified_time);
    put32(b, (uint32_t)h.compressed_size);
    put32(b, (uint32_t)h.original_size);
    put32(b, h.file_crc);
    put16(b, (uint16_t)h.name_start);
    put16(b, h.access_mode);
    put16(b, 0);
    if (h.first_header_size >= KOV_FIRST_HEADER_SIZE_EXT) {
        put32(b, 0);
        put32(b, h.access_time);
        put32(b, h.creation_time);
        put32(b, 0);
    }
    // Sizes between the two standard ones (or beyond) pad the fixed part with zeros.
    while (b.size() < h.first_header_size)
        put8(b, 0);
    b += h.name;
    put8(b, 0);
    b += h.comment;
    put8(b, 0);
    return b;
}

std::string header_block(const HeaderFields &h)
{
    std::string basic = basic_header_bytes(h);
    std::string block;
    put16(block, KOV_HEADER_ID);
    put16(block, (uint32_t)basic.size());
    block += basic;
    put32(block, crc32_of(basic));
    put16(block, 0); // no extended headers
    return block;
}

std::string end_marker()
{
    std::string m;
    put16(m, KOV_HEADER_ID);
    put16(m, 0);
    return m;
}

static int16_t base_name_offset(const std::string &name)
{
    size_t slash = name.rfind('\\');
    return slash == std::string::npos ? 0 : (int16_t)(slash + 1);
}

std::string entry_bytes(const EntrySpec &e)
{
    HeaderFields h;
    h.host_os = e.host_os;
    h.file_type = e.file_type;
    h.modified_time = e.modified_time;
    h.access_mode = e.access_mode;
    h.name = e.name;
    h.comment = e.comment;
    h.name_start = base_name_offset(e.name);
    if (e.extended_times) {
        h.first_header_size = KOV_FIRST_HEADER_SIZE_EXT;
        h.access_time = e.access_time;
        h.creation_time = e.creation_time;
    }

    std::string stored;
    if (e.file_type != KOV_TYPE_DIRECTORY) {
        stored = e.data;
        if (e.method > 0) {
            std::string packed = compress(e.data, e.method);
            if (packed.size() < e.data.size()) {
                stored.swap(packed);
                h.method = e.method;
            }
        }
        h.file_crc = crc32_of(e.data);
        h.original_size = (int32_t)e.data.size();
        if (!e.password.empty()) {
            garble(stored, e.password, e.garble_modifier);
            h.flags |= KOV_FLAG_GARBLED;
            h.garble_modifier = e.garble_modifier;
        }
        h.compressed_size = (int32_t)stored.size();
    }
    return header_block(h) + stored;
}

// The archive as it stands at file offset `base`; a signed one points its main header at the
// envelope that follows the end marker.
static std::string archive_at(const ArchiveSpec &a, uint32_t base, PackProgress progress)
{
    HeaderFields main;
    main.host_os = a.host_os;
    main.flags = a.flags;
    main.file_type = KOV_TYPE_MAIN;
    main.modified_time = a.archive_time;
    main.name = a.name;
    main.comment = a.comment;
    main.name_start = base_name_offset(a.name);
    std::string body;
    unsigned long long total = 0, done = 0;
    for (const EntrySpec &e : a.entries)
        total += e.data.size();
    for (const EntrySpec &e : a.entries) {
        if (progress)
            progress(done, total, e.name);
        body += entry_bytes(e);
        done += e.data.size();
    }
    if (progress)
        progress(done, total, "");
    body += end_marker();
    if (!a.signature.empty()) {
        main.flags |= KOV_FLAG_SECURED;
        // The main header's length does not depend on this field, so it can be sized first.
        uint32_t header_len = (uint32_t)header_block(main).size();
        main.file_crc = base + header_len + (uint32_t)body.size();
    }
    return header_block(main) + body;
}

std::string archive_bytes(const ArchiveSpec &a)
{
    return archive_at(a, 0, nullptr);
}

uint32_t stub_image_size(const std::string &stub)
{
    const uint8_t *p = (const uint8_t *)stub.data();
    if (is_elf_image(p, stub.size()))
        return elf_image_end(p, stub.size());
    if (stub.size() < 6)
        return 0;
    uint16_t last_page = (uint16_t)(p[2] | (p[3] << 8));
    uint16_t pages = (uint16_t)(p[4] | (p[5] << 8));
    return (uint16_t)((uint16_t)(pages - 1) * 512u + last_page);
}

std::string self_extractor_bytes(const std::string &stub, const ArchiveSpec &a)
{
    return self_extractor_bytes(stub, a, nullptr);
}

std::string self_extractor_bytes(const std::string &stub, const ArchiveSpec &a,
                                 PackProgress progress)
{
    uint32_t s = stub_image_size(stub);
    std::string out = stub.substr(0, s);
    put32(out, crc32_of(out));
    out += archive_at(a, (uint32_t)out.size(), progress);
    if (!a.signature.empty())
        out += make_envelope(out, a.signature);
    return out;
}

uint32_t dos_time(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980)
        return (uint32_t)((1 << 5) | 1) << 16; // 1980-01-01 00:00:00
    if (year > 2107)
        return ((uint32_t)((127 << 9) | (12 << 5) | 31) << 16) | ((23 << 11) | (59 << 5) | 29);
    uint32_t date = (uint32_t)(((year - 1980) << 9) | (month << 5) | day);
    uint32_t time = (uint32_t)((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

uint32_t dos_time_from_unix(long long unix_seconds)
{
    time_t t = (time_t)unix_seconds;
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return dos_time(unix_seconds < 0 ? 1979 : 2108, 1, 1, 0, 0, 0);
    // A leap second (60) would overflow the two-second field's range into the minutes.
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return dos_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, sec);
}

} // namespace kovpack
