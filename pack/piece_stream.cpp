// Joining the bit streams of an entry's pieces.
#include "pack/piece_stream.h"

namespace kovpack
{

void join_bits_in_place(BitJoin &j, std::string &bytes, uint64_t bits)
{
    size_t whole = (size_t)(bits / 8);
    int rest = (int)(bits % 8);
    uint8_t *b = (uint8_t *)&bytes[0];
    int k = j.pending_bits;
    // Byte i of the result takes bits of input bytes i - 1 and i only, so each is read
    // before it is overwritten.
    if (k > 0) {
        for (size_t i = 0; i < whole; i++) {
            uint8_t in = b[i];
            b[i] = (uint8_t)(j.pending | (in >> k));
            j.pending = (uint8_t)(in << (8 - k));
        }
    }
    uint8_t last = rest == 0 ? 0 : (uint8_t)(b[whole] & (0xFF00u >> rest));
    bytes.resize(whole);
    if (rest == 0)
        return;
    if (k + rest >= 8) {
        bytes.push_back((char)(j.pending | (last >> k)));
        j.pending = (uint8_t)(last << (8 - k));
        j.pending_bits = k + rest - 8;
    } else {
        j.pending = (uint8_t)(j.pending | (last >> k));
        j.pending_bits = k + rest;
    }
}

void join_bits(BitJoin &j, const std::string &bytes, uint64_t bits, std::string &out)
{
    std::string part(bytes, 0, (size_t)((bits + 7) / 8));
    join_bits_in_place(j, part, bits);
    out.append(part);
}

void join_finish(BitJoin &j, std::string &out)
{
    if (j.pending_bits > 0)
        out.push_back((char)j.pending);
    j.pending = 0;
    j.pending_bits = 0;
}

} // namespace kovpack
