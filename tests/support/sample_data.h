// Test data from fixed generators, so that every run packs the same bytes.
#ifndef KOV_TESTS_SUPPORT_SAMPLE_DATA_H
#define KOV_TESTS_SUPPORT_SAMPLE_DATA_H

#include <stddef.h>
#include <stdint.h>

#include <time.h>

#include <string>

// Words and numbers: compressible, never the same line twice.
std::string sample_words(size_t n, uint32_t seed);
// Bytes that do not compress.
std::string sample_noise(size_t n, uint32_t seed);

// A Windows (PE) image that is never run: an MZ header whose e_lfanew leads to "PE\0\0", an
// optional header of 240 bytes and two sections, the last one's raw data ending at `end`
// (above 0x800). Its image size S is `end`.
std::string sample_pe_stub(uint32_t end);

// Seconds since the epoch of a local date and time (as the DOS stamps are kept).
time_t local_seconds(int year, int month, int day, int hour, int minute, int second);
// The standard CRC-32 worked out bit by bit, independent of the table-driven code under test.
uint32_t bitwise_crc32(const std::string &bytes);

#endif
