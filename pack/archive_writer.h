// Writing KOV archives and self-extractors. Used by kovpack, which streams them to a file, and,
// as a fixture maker in memory, by the tests (which also build damaged files from these pieces).
#ifndef KOV_PACK_ARCHIVE_WRITER_H
#define KOV_PACK_ARCHIVE_WRITER_H

#include "common/dos_time.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace kovpack
{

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
// Where the base name begins in a stored name ('\' separators).
int16_t base_name_offset(const std::string &name);

// One entry as kovpack stores it.
struct EntrySpec {
    std::string name; // DOS name, '\' separators
    std::string comment;
    std::string data;         // the original bytes (empty for a directory)
    std::string path;         // when set, the original bytes are read from this file instead
    long long size = 0;       // of that file when it was listed (for progress only)
    bool detect_text = false; // make it a text entry when its bytes look like text
    uint8_t file_type = 0;    // 0 binary, 1 text, 3 directory
    uint8_t method = 0;       // 0 stored, 1..3 compressed (an entry that does not shrink is stored)
    uint8_t host_os = 0;
    uint32_t modified_time = 0;
    uint16_t access_mode = 0x20;
    bool extended_times = false; // write first_header_size 46 with the two times below
    uint32_t access_time = 0;
    uint32_t creation_time = 0;
    std::string password; // garbled when not empty
    uint8_t garble_modifier = 0;
};

struct ArchiveSpec {
    std::string name = "ARCHIVE.KOV"; // the main header's name field
    std::string comment;              // may begin with a "))" built-in command line
    uint32_t archive_time = 0;
    uint8_t host_os = 0;
    uint8_t flags = 0; // 0x40 secured (set by signing), 0x80 dual names
    std::vector<EntrySpec> entries;
    std::string signature; // signs the archive when not empty (at most 76 characters)
};

// Where an archive is written: appended to, with earlier bytes patched in place and read back.
// Each call returns 0, or -1 with a message in `error`. The file stays below 2 GiB, as its
// positions are signed 32-bit.
class OutputSink
{
  public:
    virtual ~OutputSink() {}
    uint64_t size() const { return end; }
    int append(const char *bytes, size_t n, std::string &error);
    virtual int patch(uint64_t at, const std::string &bytes, std::string &error) = 0;
    virtual int cut(uint64_t new_size, std::string &error) = 0; // drops the bytes from there
    virtual int read_back(uint64_t at, char *bytes, size_t n, std::string &error) = 0;

  protected:
    virtual int put(const char *bytes, size_t n, std::string &error) = 0; // at `end`
    uint64_t end = 0;
};

class StringSink : public OutputSink
{
  public:
    std::string bytes;
    int patch(uint64_t at, const std::string &b, std::string &error) override;
    int cut(uint64_t new_size, std::string &error) override;
    int read_back(uint64_t at, char *b, size_t n, std::string &error) override;

  protected:
    int put(const char *b, size_t n, std::string &error) override;
};

// A file opened for writing (positioned writes; the descriptor stays the caller's).
class FileSink : public OutputSink
{
  public:
    FileSink(int fd, const std::string &name) : fd_(fd), name_(name) {}
    int patch(uint64_t at, const std::string &b, std::string &error) override;
    int cut(uint64_t new_size, std::string &error) override;
    int read_back(uint64_t at, char *b, size_t n, std::string &error) override;

  protected:
    int put(const char *b, size_t n, std::string &error) override;

  private:
    int fd_;
    std::string name_;
};

// Told before each entry is stored (its name), after each piece of a large one, and once at
// the end (an empty name), with the bytes of original data stored so far and in all.
typedef void (*PackProgress)(unsigned long long done, unsigned long long total,
                             const std::string &name);

struct WriteOptions {
    int jobs = 1;                                 // entries (and pieces of them) compressed at once
    PackProgress progress = nullptr;              // may be null
    std::vector<HeaderFields> *written = nullptr; // receives each entry's header as stored
};

// The entries, one after the other, at the end of `out`. Entries are read, compressed and
// written a piece at a time, so memory stays bounded whatever their size; the bytes do not
// depend on opts.jobs. Returns 0, or -1 with a message.
int write_entries(const EntrySpec *entries, size_t count, OutputSink &out, const WriteOptions &opts,
                  std::string &error);
// Main header, entries and end marker at the end of `out`, which is where the archive begins
// in the file (a signed one points at the envelope position behind the end marker).
int write_archive(const ArchiveSpec &a, OutputSink &out, const WriteOptions &opts,
                  std::string &error);
// stub + CRC-32 of the stub + archive (+ envelope when signed), from the start of `out`.
int write_self_extractor(const std::string &stub, const ArchiveSpec &a, OutputSink &out,
                         const WriteOptions &opts, std::string &error);

// The same in memory (they throw std::runtime_error when an entry's file cannot be read).
// The header and data of one entry, compressed and garbled as its spec says.
std::string entry_bytes(const EntrySpec &e);
// Main header, entries and end marker (no envelope: signing needs the whole file).
std::string archive_bytes(const ArchiveSpec &a);
// stub + CRC-32 of the stub + archive (+ envelope when signed).
std::string self_extractor_bytes(const std::string &stub, const ArchiveSpec &a);

// The packed DOS date-time (common/dos_time.h) of local broken-down time, and of a time_t.
using ::dos_time;
uint32_t dos_time_from_unix(long long unix_seconds);

} // namespace kovpack

#endif
