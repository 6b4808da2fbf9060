// The security envelope's digest and keyed transform, shared by the stub's check and the
// packer's signer.
#ifndef KOV_SECURITY_DIGEST_H
#define KOV_SECURITY_DIGEST_H

#include <stddef.h>
#include <stdint.h>

struct EnvelopeDigest {
    uint32_t a, b, c, z;
};

// Sets the four words to their start values.
void digest_start(EnvelopeDigest *d);
// Takes one byte into the digest.
void digest_add_byte(EnvelopeDigest *d, uint8_t x);
// The same as digest_add_byte for each of n bytes in turn.
void digest_add(EnvelopeDigest *d, const uint8_t *p, size_t n);
// Mixes the words once more; called again, it gives the digest's second form.
void digest_finish(EnvelopeDigest *d);
// The 16-byte form: A, B, C, Z, each least significant byte first.
void digest_bytes(const EnvelopeDigest *d, uint8_t out[16]);
// The keyed transform of the 32-byte block, in place.
void envelope_transform(const uint8_t key[16], uint8_t block[32]);
// The scramble mask of the signature text.
extern const uint8_t envelope_scramble_mask;

// The pieces of the keyed transform that its inverse (the signer's) needs as well. The
// accumulator depends on the key and the cycle number only, so the whole sequence of steps is
// known from the key; every step changes only its destination, which no source names.
enum { ENVELOPE_CYCLES = 96, ENVELOPE_REGISTERS = 16 };

struct EnvelopeStep {
    uint8_t op;       // 0..7
    uint8_t dst;      // 0..7
    uint8_t src1;     // 0..15, never dst
    uint8_t src2;     // 0..15, never dst
    uint8_t other;    // op 7's added register, never dst
    uint8_t rotation; // op 2: 1..31
    uint16_t amount;  // ops 5 and 6
};

// Loads the registers from the block and the key; returns the starting accumulator.
uint32_t envelope_setup(uint32_t reg[ENVELOPE_REGISTERS], const uint8_t key[16],
                        const uint8_t block[32]);
// Stirs the accumulator for cycle i and decodes that cycle's step from it.
void envelope_next_step(uint32_t *acc, const uint32_t reg[ENVELOPE_REGISTERS], int i,
                        EnvelopeStep *step);
// The odd multiplier made from a register value (odd, so every product can be undone).
uint32_t envelope_factor(uint32_t v);
// Writes registers 0..7 back over the block.
void envelope_store(const uint32_t reg[ENVELOPE_REGISTERS], uint8_t block[32]);

#endif
