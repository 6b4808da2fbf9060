// The security envelope: its digest and keyed transform (shared with the packer) and the check.
#ifndef KOV_SECURITY_SECURITY_H
#define KOV_SECURITY_SECURITY_H

#include <stdint.h>

struct ArchiveStream;

struct EnvelopeDigest {
    uint32_t a, b, c, z;
};

void digest_start(EnvelopeDigest *d);
void digest_add_byte(EnvelopeDigest *d, uint8_t x);
void digest_finish(EnvelopeDigest *d);
// The 16-byte form: A, B, C, Z, each least significant byte first.
void digest_bytes(const EnvelopeDigest *d, uint8_t out[16]);
void envelope_transform(const uint8_t key[16], uint8_t block[32]);
// The scramble mask of the signature text.
extern const uint8_t envelope_scramble_mask;

uint16_t verify_security_envelope(ArchiveStream *stream, uint32_t envelope_position,
                                  char *signature_text);

#endif
