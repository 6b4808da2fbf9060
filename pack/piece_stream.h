// A large entry is compressed in pieces of a fixed size, each parsed on its own, and the
// pieces' bit streams are joined into the entry's one stream, each at the exact last bit the
// compressor reports for it.
#ifndef KOV_PACK_PIECE_STREAM_H
#define KOV_PACK_PIECE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kovpack
{

// Bytes of original data per piece; the cut does not depend on the number of threads, so the
// output does not either.
const size_t piece_size = 4u << 20;

// Joins bit streams, most significant bit first, into whole bytes.
struct BitJoin {
    uint8_t pending = 0; // the first pending_bits bits (from the top) are used
    int pending_bits = 0;
};
// Takes the first `bits` bits of `bytes` and leaves in `bytes` the bytes they complete.
void join_bits_in_place(BitJoin &j, std::string &bytes, uint64_t bits);
// The same, with the bytes completed appended to `out`.
void join_bits(BitJoin &j, const std::string &bytes, uint64_t bits, std::string &out);
// The last partial byte, padded with zero bits (nothing when there is none).
void join_finish(BitJoin &j, std::string &out);

} // namespace kovpack

#endif
