// Joining the bit streams of an entry's pieces.
#include "pack/piece_stream.h"

namespace kovpack
{

void join_bits(BitJoin &j, const std::string &bytes, uint64_t bits, std::string &out)
{
    size_t whole = (size_t)(bits / 8);
    int rest = (int)(bits % 8);
    const uint8_t *b = (const uint8_t *)bytes.data();
    int k = j.pending_bits;
    if (k == 0) {
        out.append(bytes, 0, whole);
    } else {
        size_t at = out.size();
        out.resize(at + whole);
        for (size_t i = 0; i < whole; i++) {
            out[at + i] = (char)(j.pending | (b[i] >> k));
            j.pending = (uint8_t)(b[i] << (8 - k));
        }
    }
    if (rest == 0)
        return;
    uint8_t last = (uint8_t)(b[whole] & (0xFF00u >> rest));
    if (k + rest >= 8) {
        out.push_back((char)(j.pending | (last >> k)));
        j.pending = (uint8_t)(last << (8 - k));
        j.pending_bits = k + rest - 8;
    } else {
        j.pending = (uint8_t)(j.pending | (last >> k));
        j.pending_bits = k + rest;
    }
}

void join_finish(BitJoin &j, std::string &out)
{
    if (j.pending_bits > 0)
        out.push_back((char)j.pending);
    j.pending = 0;
    j.pending_bits = 0;
}

} // namespace kovpack
