// Making the security envelope of a signed self-extractor.
#ifndef KOV_PACK_SIGN_H
#define KOV_PACK_SIGN_H

#include "security/digest.h"

#include <stdint.h>

#include <string>

namespace kovpack
{

// The 120-byte envelope for a file whose bytes in front of the envelope are `file_prefix`
// (the envelope is written at offset file_prefix.size()). The signature is at most 76 bytes;
// a longer one throws std::invalid_argument.
std::string make_envelope(const std::string &file_prefix, const std::string &signature);
// The same from the digest of those bytes, started and fed but not finished (for a file that
// is read back in pieces).
std::string make_envelope(EnvelopeDigest file_digest, const std::string &signature);

// Undoes envelope_transform under the same key: envelope_transform(key, b) after
// inverse_envelope_transform(key, b) gives back the original b.
void inverse_envelope_transform(const uint8_t key[16], uint8_t block[32]);

} // namespace kovpack

#endif
