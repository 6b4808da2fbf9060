/*
 * Builds repeatable test bytes, dates, checksums and a minimal executable image from nothing but
 * the arguments, except that dates follow the local time zone. Both generators step a 32-bit state
 * whose overflow wraps, so a seed fixes the result.
 */
#include "tests/support/sample_data.h"

std::string sample_words(size_t n, uint32_t seed)
{
    static const char *const list[] = {"alpha ",   "beta ", "gamma ", "delta\n", "kov ",
                                       "archive ", "stub ", "entry ", "window\n"};
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        // The higher bits choose the word because the low bits of such a generator repeat after
        // short periods.
        s += list[(x >> 16) % 9];
        if ((x >> 8) % 7 == 0)
            s += std::to_string(x % 10007);
    }
    s.resize(n);
    return s;
}

std::string sample_noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        s[i] = (char)(x >> 24);
    }
    return s;
}

time_t local_seconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime find out whether daylight saving time applies.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

uint32_t bitwise_crc32(const std::string &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::string sample_pe_stub(uint32_t end)
{
    std::string s(end, '\0');
    // Stores n bytes, lowest first: put(0x3C, 0x80, 4) writes 80 00 00 00.
    auto put = [&s](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            s[at + (size_t)i] = (char)(v >> (8 * i));
    };
    s[0] = 'M', s[1] = 'Z';
    put(2, 0x90, 2); // an MZ page count of its own, which the PE rule ignores
    put(4, 3, 2);
    put(0x3C, 0x80, 4);
    s.replace(0x80, 4, std::string("PE\0\0", 4));
    put(0x80 + 6, 2, 2);     // two sections
    put(0x80 + 20, 0xF0, 2); // optional header size
    // This gives 0x188; each section entry takes 40 bytes.
    size_t table = 0x80 + 24 + 0xF0;
    put(table + 16, 0x200, 4); // first section: raw data 0x400..0x600
    put(table + 20, 0x400, 4);
    // For an end of 0x1000 the size is 0x800, and 0x800 + 0x800 is the end again.
    put(table + 40 + 16, end - 0x800, 4); // last section: 0x800..end
    put(table + 40 + 20, 0x800, 4);
    return s;
}
