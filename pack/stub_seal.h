// The digest seal of a stub image (common/format.h): the envelope digest's words after the
// bytes in front of the seal, written into the seal once the stub is linked.
#ifndef KOV_PACK_STUB_SEAL_H
#define KOV_PACK_STUB_SEAL_H

#include <stddef.h>
#include <stdint.h>

namespace kovpack
{

// Fills the seal of the n-byte stub file image in place: its offset, then the digest's words
// after the bytes in front of it. 0 when sealed (again, the same bytes); -1 when the image has
// no seal mark or more than one, so that the seal found would be in doubt.
int seal_stub(uint8_t *image, size_t n);

} // namespace kovpack

#endif
