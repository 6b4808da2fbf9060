/*
 * Finds the single seal mark in a stub image, digests the bytes in front of it and writes offset
 * and digest words into the caller's buffer.
 */
#include "pack/stub_seal.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/format.h"
#include "security/digest.h"

#include <string.h>

namespace kovpack
{

static const uint8_t seal_mark[KOV_SEAL_MARK_SIZE] = {KOV_SEAL_MARK};

// The offset of the only seal mark that a whole seal follows, or -1.
static long find_seal(const uint8_t *image, size_t n)
{
    long found = -1;
    for (size_t at = 0; at + KOV_SEAL_SIZE <= n; at++) {
        // Searches only starts with room for a whole seal: n = KOV_SEAL_SIZE + 2 and at = 0 give 3
        // bytes, offsets 0 to 2.
        const void *hit = memchr(image + at, seal_mark[0], n - KOV_SEAL_SIZE + 1 - at);
        if (!hit)
            break;
        at = (size_t)((const uint8_t *)hit - image);
        if (memcmp(image + at, seal_mark, sizeof seal_mark) != 0)
            continue;
        if (found >= 0)
            return -1;
        found = (long)at;
    }
    return found;
}

int seal_stub(uint8_t *image, size_t n)
{
    long at = find_seal(image, n);
    // Offset 0 is refused like -1; larger ones must fit 32 bits.
    if (at <= 0 || (unsigned long)at > 0xFFFFFFFFul)
        return -1;
    crc_build_table();
    EnvelopeDigest d;
    digest_start(&d);
    digest_add(&d, image, (size_t)at);
    uint8_t *seal = image + at;
    put_le32(seal + KOV_SEAL_OFFSET, (uint32_t)at);
    uint8_t *words = seal + KOV_SEAL_WORDS;
    // The words are stored without digest_finish, and lie outside the digested bytes, so sealing
    // again gives the same result.
    put_le32(words, d.a);
    put_le32(words + 4, d.b);
    put_le32(words + 8, d.c);
    put_le32(words + 12, d.z);
    return 0;
}

} // namespace kovpack
