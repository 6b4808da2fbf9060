// Bytes that tests put together by hand: little-endian numbers and stand-in MS-DOS stubs.
#ifndef KOV_TESTS_SUPPORT_BYTES_H
#define KOV_TESTS_SUPPORT_BYTES_H

#include "common/bytes.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

inline std::string le16(uint16_t v)
{
    uint8_t b[2];
    put_le16(b, v);
    return std::string((const char *)b, 2);
}

inline std::string le32(uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    return std::string((const char *)b, 4);
}

// Overwrites the four bytes at `at` with v.
inline void put_le32(std::string &s, size_t at, uint32_t v)
{
    put_le32((uint8_t *)&s[at], v);
}

// A stand-in MS-DOS stub of `length` bytes with the header words L (offset 2) and P (offset 4).
inline std::string mz_stub_words(uint16_t last_page, uint16_t pages, size_t length)
{
    std::string s(length, '\x90');
    s[0] = 'M';
    s[1] = 'Z';
    put_le16((uint8_t *)&s[2], last_page);
    put_le16((uint8_t *)&s[4], pages);
    return s;
}

// A stand-in MS-DOS stub of `length` bytes whose header words describe `header_size` bytes.
inline std::string mz_stub(unsigned header_size, size_t length)
{
    return mz_stub_words((uint16_t)(header_size % 512), (uint16_t)((header_size + 511) / 512),
                         length);
}

// A stand-in MS-DOS stub of `size` bytes whose header words describe exactly that size.
inline std::string mz_stub(unsigned size)
{
    return mz_stub(size, size);
}

#endif
