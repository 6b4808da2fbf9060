// A small MSB-first bit writer for hand-made compressed streams, with the pieces of a block
// header: canonical codes, the 3-bit/unary code lengths and the literal/length code lengths.
#ifndef KOV_TESTS_SUPPORT_BITWRITER_H
#define KOV_TESTS_SUPPORT_BITWRITER_H

#include <stdint.h>

#include <string>
#include <vector>

struct BitWriter {
    std::string bytes;
    int used = 8; // bits used in the last byte

    // Appends the low n bits of value, most significant first.
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1)
                bytes.back() = (char)(bytes.back() | (0x80 >> used));
            used++;
        }
    }
};

// Canonical codes: shorter codes first, codes of one length in increasing symbol order.
inline std::vector<uint32_t> canonical_codes(const std::vector<int> &lengths)
{
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (int len = 1; len <= 16; len++) {
        for (size_t s = 0; s < lengths.size(); s++)
            if (lengths[s] == len)
                codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// One code: its lengths and canonical codes; put() writes a symbol.
struct Code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    explicit Code(const std::vector<int> &l) : lengths(l), codes(canonical_codes(l)) {}
    void put(BitWriter &w, int symbol) const { w.put(codes[symbol], lengths[symbol]); }
};

// A length of the code-length or distance code: 0-6 in three bits, 7 + m as 111, m ones, 0.
inline void put_small_length(BitWriter &w, int c)
{
    if (c < 7) {
        w.put((uint32_t)c, 3);
        return;
    }
    w.put(7, 3);
    for (int i = 7; i < c; i++)
        w.put(1, 1);
    w.put(0, 1);
}

// The code-length code (special position 3, no zeros skipped there) or the distance code:
// a 5-bit count of the lengths given, then each length.
inline void put_aux_lengths(BitWriter &w, const std::vector<int> &lengths, int special)
{
    w.put((uint32_t)lengths.size(), 5);
    for (size_t i = 0; i < lengths.size(); i++) {
        put_small_length(w, lengths[i]);
        if ((int)i + 1 == special)
            w.put(0, 2);
    }
}

// The literal/length code lengths, each as one symbol of the code-length code cl: 0 for a
// zero length, length + 2 otherwise.
inline void put_symbol_lengths(BitWriter &w, const Code &cl, const std::vector<int> &lengths)
{
    w.put((uint32_t)lengths.size(), 9);
    for (int len : lengths)
        cl.put(w, len == 0 ? 0 : len + 2);
}

#endif
