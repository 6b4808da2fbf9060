// The check of a secured archive's envelope: the envelope's own CRC, then the two digests
// that the key block must turn into under the signature text's digest.
#include "security/digest.h"
#include "security/envelope.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/format.h"
#include "common/state.h"
#include "platform/platform.h"

#include <stddef.h>
#include <string.h>

// Starts the file's digest from the stub's seal when the file's first bytes are the sealed
// ones: returns how many bytes that covers, and the stream stands behind them. 0 when the
// digest must start at 0, and the stream stands there. A stub built with KOV_UNSEALED carries
// no seal.
#ifdef KOV_UNSEALED
static uint32_t digest_from_seal(EnvelopeDigest *, FileStream *, uint32_t, uint8_t *, size_t)
{
    return 0;
}
#else
// The stub's seal (see common/format.h), filled in the stub file after it is linked. Every
// stub's machine keeps words least significant byte first, as the seal does. Read through
// volatile: the value in the source is not the one that runs. Its own section, which the
// links put last among the stub's bytes (cmake/static_stub_x86_64.ld, platform/win32/win64.mk),
// so that the digest of the file's bytes behind it takes little time.
struct StubSeal {
    uint8_t mark[KOV_SEAL_MARK_SIZE];
    uint32_t offset;
    uint32_t a, b, c, z;
};
static_assert(sizeof(StubSeal) == KOV_SEAL_SIZE && offsetof(StubSeal, a) == KOV_SEAL_WORDS,
              "the seal's layout");
__attribute__((section(".kovseal"))) static volatile StubSeal stub_digest_seal = {
    {KOV_SEAL_MARK}, 0, 0, 0, 0, 0};

static uint32_t digest_from_seal(EnvelopeDigest *d, FileStream *f, uint32_t end, uint8_t *block,
                                 size_t block_size)
{
    uint32_t covered = stub_digest_seal.offset;
    if (covered == 0 || covered > end)
        return 0;
    uint32_t z = d->z;
    uint32_t left = covered;
    while (left > 0) {
        size_t want = left < block_size ? (size_t)left : block_size;
        if (fs_read(f, block, want) != want)
            break;
        z = crc32_update_fast(z, block, want);
        left -= (uint32_t)want;
    }
    if (left > 0 || z != stub_digest_seal.z) {
        fs_seek(f, 0, 0); // read again from the start, where a failed seek shows as damage
        return 0;
    }
    d->a = stub_digest_seal.a;
    d->b = stub_digest_seal.b;
    d->c = stub_digest_seal.c;
    d->z = z;
    return covered;
}
#endif

uint16_t verify_security_envelope(ArchiveStream *stream, uint32_t envelope_position,
                                  char *signature_text)
{
    FileStream *f = stream->file;
    uint8_t envelope[KOV_ENVELOPE_SIZE];

    con_printf("*** Verifying KOV-SECURITY envelope ... ");
    long resume_at = fs_tell(f);

    // A position that does not fit a seek offset cannot lie inside the file.
    if (envelope_position > 0x7FFFFFFFu || fs_seek(f, (long)envelope_position, 0) != 0)
        return 1;
    if (fs_read(f, envelope, KOV_ENVELOPE_SIZE) != KOV_ENVELOPE_SIZE)
        return 1;

    crc_register = 0xFFFFFFFFu;
    crc_add(envelope, KOV_ENV_CRC);
    if (crc_register != get_le32(envelope + KOV_ENV_CRC))
        return 1;

    const uint8_t *key_block = envelope + KOV_ENV_KEY_BLOCK;
    uint8_t *text = envelope + KOV_ENV_SIGNATURE;
    for (int k = 0; k < KOV_SIGNATURE_SIZE; k++)
        text[k] ^= (uint8_t)(key_block[k % KOV_ENV_KEY_BLOCK_SIZE] | envelope_scramble_mask);
    memcpy(signature_text, text, KOV_SIGNATURE_SIZE);
    signature_text[KOV_SIGNATURE_SIZE] = 0; // the buffer holds 80; a full text still ends

    uint8_t work[KOV_ENV_KEY_BLOCK_SIZE];
    memcpy(work, key_block, sizeof work);

    EnvelopeDigest text_digest;
    digest_start(&text_digest);
    for (const char *p = signature_text; *p; p++)
        digest_add_byte(&text_digest, (uint8_t)*p);
    digest_finish(&text_digest);

    EnvelopeDigest file_digest;
    digest_start(&file_digest);
    // In small blocks through the stream's buffer: the DOS stub's stack is small.
    uint8_t block[256];
    if (fs_seek(f, 0, 0) != 0)
        return 1;
    uint32_t left = envelope_position -
                    digest_from_seal(&file_digest, f, envelope_position, block, sizeof block);
    while (left > 0) {
        size_t want = left < sizeof block ? (size_t)left : sizeof block;
        size_t got = fs_read(f, block, want);
        digest_add(&file_digest, block, got);
        if (got != want)
            break;
        left -= (uint32_t)got;
    }
    digest_finish(&file_digest);

    uint8_t text_bytes[16], file_bytes[16];
    digest_bytes(&text_digest, text_bytes);
    envelope_transform(text_bytes, work);

    uint16_t failures = 0;
    digest_bytes(&file_digest, file_bytes);
    if (memcmp(work, file_bytes, 16) != 0)
        failures++;

    digest_finish(&file_digest);
    digest_bytes(&file_digest, file_bytes);
    for (int k = 0; k < 16; k++)
        file_bytes[k] ^= text_bytes[k];
    if (memcmp(work + 16, file_bytes, 16) != 0)
        failures++;

    fs_seek(f, resume_at, 0);
    if (failures == 0)
        con_printf("Valid envelope!\n");
    return failures;
}
