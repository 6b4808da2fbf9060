// The compressor for the KOV data format: LZ77 over the 26,624-byte window with canonical
// Huffman codes in blocks, as the stub's decoder reads them.
#ifndef KOV_PACK_ENCODER_H
#define KOV_PACK_ENCODER_H

#include <stdint.h>

#include <string>

namespace kovpack
{

// Compresses data at a level from 1 (best) to 3 (fastest); returns the compressed stream, its
// last byte padded with zero bits. bit_length, when given, receives the length without them.
// The first `history` bytes of data are not coded: they are what the decoder's window already
// holds (the end of the previous piece of the same stream), and matches may reach into them.
std::string compress(const std::string &data, int level, uint64_t *bit_length = nullptr,
                     size_t history = 0);
// The same stream written into out, which is emptied first but keeps its capacity: a caller
// that packs piece after piece hands the same buffers back, and their pages stay in memory.
void compress_into(const std::string &data, int level, std::string &out,
                   uint64_t *bit_length = nullptr, size_t history = 0);
// Garbles bytes in place: byte i is XORed with (modifier + password[i % length]) mod 256.
void garble(std::string &bytes, const std::string &password, uint8_t modifier);

} // namespace kovpack

#endif
