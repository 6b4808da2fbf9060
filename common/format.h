// The KOV archive layout: numbers that the reader and the writer must agree on.
#ifndef KOV_COMMON_FORMAT_H
#define KOV_COMMON_FORMAT_H

#include <stdint.h>

enum {
    KOV_HEADER_ID = 60000,          // 0xEA60, stored as 0x60 0xEA
    KOV_MAX_BASIC_HEADER = 2600,    // largest basic header
    KOV_FIRST_HEADER_SIZE = 30,     // fixed part without the extra time fields
    KOV_FIRST_HEADER_SIZE_EXT = 46, // with access and creation times
    KOV_SEARCH_LIMIT = 30000,       // the archive search covers positions below this
    KOV_STUB_CRC_SIZE = 4,          // the CRC-32 of the stub image, right behind it
    KOV_WINDOW_SIZE = 26624,        // 26 x 1024: the sliding window and stored-copy block
    KOV_MIN_MATCH = 3,
    KOV_MAX_MATCH = 256,
    KOV_LITLEN_SYMBOLS = 510, // 256 literals and 254 match lengths
    KOV_AUX_SYMBOLS = 19,     // code-length code
    KOV_DIST_SYMBOLS = 17,    // distance code
    KOV_MAX_CODE_LENGTH = 16,
    KOV_MAX_BLOCK_SYMBOLS = 65536, // a block's 16-bit symbol count, 0 meaning 65536
    KOV_ENVELOPE_SIZE = 120,
    KOV_SIGNATURE_SIZE = 76,
    KOV_MAX_FILE_SIZE = 0x7FFFFFFF, // sizes and positions are signed 32-bit
};

// The length S of an MS-DOS (MZ) stub, from its header words L (bytes in the last page, at
// offset 2) and P (pages, at offset 4): (P - 1) * 512 + L in 16-bit arithmetic, as the stub
// computes it.
inline uint32_t mz_image_size(uint16_t last_page, uint16_t pages)
{
    return (uint16_t)((uint16_t)(pages - 1) * 512u + last_page);
}

// Offsets in the basic header.
enum {
    KOV_OFF_FIRST_HEADER_SIZE = 0,
    KOV_OFF_ARCHIVER_VERSION = 1,
    KOV_OFF_VERSION_NEEDED = 2,
    KOV_OFF_HOST_OS = 3,
    KOV_OFF_FLAGS = 4,
    KOV_OFF_METHOD = 5,
    KOV_OFF_FILE_TYPE = 6,
    KOV_OFF_GARBLE_MODIFIER = 7,
    KOV_OFF_MODIFIED_TIME = 8,
    KOV_OFF_COMPRESSED_SIZE = 12,
    KOV_OFF_ORIGINAL_SIZE = 16,
    KOV_OFF_FILE_CRC = 20,
    KOV_OFF_NAME_START = 24,
    KOV_OFF_ACCESS_MODE = 26,
    KOV_OFF_ACCESS_TIME = 34,
    KOV_OFF_CREATION_TIME = 38,
};

// A header block: the id and the basic header's size (2 bytes each), the basic header, its
// CRC-32, then extended headers (each a 2-byte size, the bytes and their CRC-32) up to a size
// of 0. A block whose basic size is 0 is the end marker.
enum {
    KOV_BLOCK_PREFIX = 4, // id and size in front of the basic header
    KOV_HEADER_CRC_SIZE = 4,
};

// The security envelope: reserved bytes, the key block, the signature text scrambled with the
// key block, and the CRC register over the bytes in front of it.
enum {
    KOV_ENV_KEY_BLOCK = 8,
    KOV_ENV_KEY_BLOCK_SIZE = 32,
    KOV_ENV_SIGNATURE = 40,
    KOV_ENV_CRC = 116,
};

// The digest seal in a stub's own data. A sealed stub carries, behind the mark, the file
// offset of the seal (0 while the stub is not sealed) and the envelope digest's words A, B, C
// and Z after the file's bytes in front of the seal, each least significant byte first. The
// check of a signed file starts from those words when the file's first bytes have Z's CRC,
// instead of digesting the stub a byte at a time.
#define KOV_SEAL_MARK 'K', 'O', 'V', '-', 'S', 'E', 'A', 'L'
enum {
    KOV_SEAL_MARK_SIZE = 8,
    KOV_SEAL_OFFSET = 8,
    KOV_SEAL_WORDS = 12, // A, B, C, Z
    KOV_SEAL_SIZE = 28,
};

// The sizes that follow from others.
static_assert(KOV_OFF_ACCESS_MODE + 4 == KOV_FIRST_HEADER_SIZE, "access mode, then 2 bytes");
static_assert(KOV_OFF_CREATION_TIME + 8 == KOV_FIRST_HEADER_SIZE_EXT, "the times, then 4 bytes");
static_assert(KOV_LITLEN_SYMBOLS == 256 + KOV_MAX_MATCH - KOV_MIN_MATCH + 1,
              "a literal code per byte value, a length code per match length");
static_assert(KOV_AUX_SYMBOLS == 3 + KOV_MAX_CODE_LENGTH, "three run codes, then lengths 1-16");
static_assert((1L << (KOV_DIST_SYMBOLS - 1)) - 1 >= KOV_WINDOW_SIZE - 1,
              "the longest distance code reaches a whole window back");
static_assert(KOV_ENV_SIGNATURE == KOV_ENV_KEY_BLOCK + KOV_ENV_KEY_BLOCK_SIZE, "key, then text");
static_assert(KOV_SEAL_WORDS + 16 == KOV_SEAL_SIZE, "four digest words end the seal");
static_assert(KOV_ENV_CRC == KOV_ENV_SIGNATURE + KOV_SIGNATURE_SIZE, "text, then the CRC");
static_assert(KOV_ENVELOPE_SIZE == KOV_ENV_CRC + 4, "the CRC ends the envelope");

// Header flag bits.
enum {
    KOV_FLAG_GARBLED = 0x01,
    KOV_FLAG_SLASHES = 0x10,
    KOV_FLAG_SECURED = 0x40,
    KOV_FLAG_DUAL_NAMES = 0x80,
};

// File types.
enum { KOV_TYPE_BINARY = 0, KOV_TYPE_TEXT = 1, KOV_TYPE_MAIN = 2, KOV_TYPE_DIRECTORY = 3 };

// Host OS numbers.
enum { KOV_HOST_MSDOS = 0, KOV_HOST_UNIX = 2, KOV_HOST_WIN95 = 10, KOV_HOST_WIN32 = 11 };

// DOS attribute bits.
enum {
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_DIRECTORY = 0x10,
    DOS_ATTR_ARCHIVE = 0x20,
    DOS_ATTR_RESTORED = 0x27,
};

#endif
