// Making the security envelope of a signed self-extractor.
#ifndef KOV_PACK_SIGN_H
#define KOV_PACK_SIGN_H

#include <string>

namespace kovpack {

// The 120-byte envelope for a file whose bytes in front of the envelope are `file_prefix`
// (the envelope is written at offset file_prefix.size()). The signature is at most 76 bytes.
std::string make_envelope(const std::string &file_prefix, const std::string &signature);

} // namespace kovpack

#endif
