// Test data from fixed generators, so that every run packs the same bytes.
#ifndef KOV_TESTS_SUPPORT_SAMPLE_DATA_H
#define KOV_TESTS_SUPPORT_SAMPLE_DATA_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Words and numbers: compressible, never the same line twice.
std::string sample_words(size_t n, uint32_t seed);
// Bytes that do not compress.
std::string sample_noise(size_t n, uint32_t seed);

#endif
