/*
 * Builds header blocks and writes archives and self-extractors through an OutputSink, which is
 * either a string or a file descriptor. A self-extractor goes out as stub, stub CRC, archive and,
 * when signed, envelope. That order matters: the main header is patched with the envelope position
 * before the digest reads everything back. The in-memory functions run the same writers on a
 * StringSink and turn an error into an exception.
 */
#include "pack/archive_writer.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/elf_image.h"
#include "common/format.h"
#include "common/pe_image.h"
#include "pack/encoder.h"
#include "pack/sign.h"
#include "pack/stub_image.h"

#include "security/digest.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kovpack
{

static void put8(std::string &out, uint32_t v)
{
    out.push_back((char)(v & 0xFF));
}

static void put16(std::string &out, uint32_t v)
{
    uint8_t b[2];
    put_le16(b, (uint16_t)v);
    out.append((const char *)b, 2);
}

static void put32(std::string &out, uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    out.append((const char *)b, 4);
}

// The order and widths here must match the KOV_OFF_ offsets by which scan_archive reads. Eight
// single bytes, four 32-bit and three 16-bit values make the 30 bytes of the standard fixed part;
// the extended one adds 16, giving 46.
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

// The size word counts the basic header alone, so the block is 10 bytes longer: a basic header of
// 37 bytes gives a block of 47.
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

// A size of 0 cannot be mistaken for a header, as a basic header holds at least its two NULs.
std::string end_marker()
{
    std::string m;
    put16(m, KOV_HEADER_ID);
    put16(m, 0);
    return m;
}

// DIR\A.TXT gives 4, the position after the last backslash; a name without one gives 0.
int16_t base_name_offset(const std::string &name)
{
    size_t slash = name.rfind('\\');
    return slash == std::string::npos ? 0 : (int16_t)(slash + 1);
}

static int append_string(OutputSink &out, const std::string &bytes, std::string &error)
{
    return out.append(bytes.data(), bytes.size(), error);
}

int write_archive(const ArchiveSpec &a, OutputSink &out, const WriteOptions &opts,
                  std::string &error)
{
    HeaderFields main;
    main.host_os = a.host_os;
    main.flags = a.flags;
    main.file_type = KOV_TYPE_MAIN;
    main.modified_time = a.archive_time;
    main.name = a.name;
    main.comment = a.comment;
    main.name_start = base_name_offset(a.name);
    if (!a.signature.empty())
        main.flags |= KOV_FLAG_SECURED;
    // Taken before anything is appended, because a stub may already stand in front of the archive.
    uint64_t main_at = out.size();
    if (append_string(out, header_block(main), error) != 0 ||
        write_entries(a.entries.data(), a.entries.size(), out, opts, error) != 0 ||
        append_string(out, end_marker(), error) != 0)
        return -1;
    // An unsigned archive keeps file_crc at 0. For a signed one out.size() is now just behind the
    // end marker, where the envelope will go, and the main header's file_crc carries that
    // position.
    if (a.signature.empty())
        return 0;
    // The main header's length does not depend on the envelope position, so it is patched in.
    main.file_crc = (uint32_t)out.size();
    return out.patch(main_at, header_block(main), error);
}

bool is_windows_stub(const std::string &stub)
{
    return pe_image_end((const uint8_t *)stub.data(), stub.size()) != 0;
}

// The PE test has to precede the MZ one: a PE file also starts with an MZ header, whose sizes
// describe only its DOS part.
uint32_t stub_image_size(const std::string &stub)
{
    const uint8_t *p = (const uint8_t *)stub.data();
    if (is_elf_image(p, stub.size()))
        return elf_image_end(p, stub.size());
    if (uint32_t windows = pe_image_end(p, stub.size()))
        return windows;
    // The two size words end at byte 6.
    if (stub.size() < 6)
        return 0;
    return mz_image_size(get_le16(p + 2), get_le16(p + 4));
}

// Whatever follows the image in stub is dropped, and the CRC is taken before its own four bytes
// are added.
std::string stub_prefix(const std::string &stub)
{
    std::string image = stub.substr(0, stub_image_size(stub));
    put32(image, crc32_of(image));
    return image;
}

int write_self_extractor(const std::string &stub, const ArchiveSpec &a, OutputSink &out,
                         const WriteOptions &opts, std::string &error)
{
    // Checked before the first write, so a refused signature leaves out untouched.
    if (a.signature.size() > KOV_SIGNATURE_SIZE) {
        error = "the signature text is " + std::to_string(a.signature.size()) +
                " characters long; at most 76 fit in the envelope";
        return -1;
    }
    if (append_string(out, stub_prefix(stub), error) != 0 ||
        write_archive(a, out, opts, error) != 0)
        return -1;
    if (a.signature.empty())
        return 0;
    // The envelope digests every byte in front of it, read back from where they were written.
    crc_build_table();
    EnvelopeDigest digest;
    digest_start(&digest);
    std::vector<char> chunk(1 << 16);
    for (uint64_t at = 0; at < out.size();) {
        // 150000 bytes are read as 65536, 65536 and 18928.
        size_t n = (size_t)std::min<uint64_t>(chunk.size(), out.size() - at);
        if (out.read_back(at, chunk.data(), n, error) != 0)
            return -1;
        for (size_t i = 0; i < n; i++)
            digest_add_byte(&digest, (uint8_t)chunk[i]);
        at += n;
    }
    // Appended only now, so that the envelope is not part of its own digest.
    return append_string(out, make_envelope(digest, a.signature), error);
}

// error and sink must stay references: the call that fills them is an argument beside them, and
// copies could be made before it has run.
static std::string must(int result, const std::string &error, StringSink &sink)
{
    if (result != 0)
        throw std::runtime_error(error);
    return sink.bytes;
}

std::string entry_bytes(const EntrySpec &e)
{
    StringSink sink;
    std::string error;
    return must(write_entries(&e, 1, sink, WriteOptions(), error), error, sink);
}

std::string archive_bytes(const ArchiveSpec &a)
{
    StringSink sink;
    std::string error;
    return must(write_archive(a, sink, WriteOptions(), error), error, sink);
}

std::string self_extractor_bytes(const std::string &stub, const ArchiveSpec &a)
{
    StringSink sink;
    std::string error;
    return must(write_self_extractor(stub, a, sink, WriteOptions(), error), error, sink);
}

// end moves only after put succeeds, so after a failed write the next append starts at the same
// position.
int OutputSink::append(const char *bytes, size_t n, std::string &error)
{
    if (end + n > KOV_MAX_FILE_SIZE) {
        error = "the self-extractor would be 2 GiB or larger";
        return -1;
    }
    if (put(bytes, n, error) != 0)
        return -1;
    end += n;
    return 0;
}

// Appending matches writing at `end` only while bytes.size() equals end, so bytes must not be
// changed from outside between calls.
int StringSink::put(const char *b, size_t n, std::string &)
{
    bytes.append(b, n);
    return 0;
}

// The patch must lie within the bytes already written; past them, replace would lengthen the
// string without moving end.
int StringSink::patch(uint64_t at, const std::string &b, std::string &)
{
    bytes.replace((size_t)at, b.size(), b);
    return 0;
}

int StringSink::cut(uint64_t new_size, std::string &)
{
    bytes.resize((size_t)new_size);
    end = bytes.size();
    return 0;
}

// There is no range check: at + n must not exceed size().
int StringSink::read_back(uint64_t at, char *b, size_t n, std::string &)
{
    memcpy(b, bytes.data() + at, n);
    return 0;
}

// Gives 0 or an errno value. pwrite may take fewer bytes than asked, so the loop goes on with the
// rest, and an interrupted call is repeated.
static int write_at(int fd, const char *b, size_t n, uint64_t at)
{
    while (n > 0) {
        ssize_t k = pwrite(fd, b, n, (off_t)at);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return errno;
        // Without this a write that makes no progress would loop forever.
        if (k == 0)
            return ENOSPC;
        b += k;
        n -= (size_t)k;
        at += (uint64_t)k;
    }
    return 0;
}

int FileSink::put(const char *b, size_t n, std::string &error)
{
    int err = write_at(fd_, b, n, end);
    if (err) {
        error = "cannot write " + name_ + ": " + strerror(err);
        return -1;
    }
    return 0;
}

int FileSink::patch(uint64_t at, const std::string &b, std::string &error)
{
    int err = write_at(fd_, b.data(), b.size(), at);
    if (err) {
        error = "cannot write " + name_ + ": " + strerror(err);
        return -1;
    }
    return 0;
}

int FileSink::cut(uint64_t new_size, std::string &error)
{
    if (ftruncate(fd_, (off_t)new_size) != 0) {
        error = "cannot write " + name_ + ": " + strerror(errno);
        return -1;
    }
    end = new_size;
    return 0;
}

// pread needs a descriptor that is open for reading too, so signing fails here on a write-only
// one.
int FileSink::read_back(uint64_t at, char *b, size_t n, std::string &error)
{
    while (n > 0) {
        ssize_t k = pread(fd_, b, n, (off_t)at);
        if (k < 0 && errno == EINTR)
            continue;
        // A result of 0 means the file ended early and sets no errno, hence the separate message.
        if (k <= 0) {
            error =
                "cannot read back " + name_ + ": " + (k < 0 ? strerror(errno) : "file cut short");
            return -1;
        }
        b += k;
        n -= (size_t)k;
        at += (uint64_t)k;
    }
    return 0;
}

// The result depends on the local time zone. When localtime_r fails, the year passed on is 1979 or
// 2108, just outside the 1980 to 2107 that a packed DOS date can hold.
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
