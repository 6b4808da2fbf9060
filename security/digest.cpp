// The envelope digest and the keyed transform. Every fixed number of the envelope lives in
// this file; the stub's check and the packer's signer both link it, so they cannot disagree.
#include "security/digest.h"

#include "common/bytes.h"
#include "common/crc32.h"

const uint8_t envelope_scramble_mask = 0x5A;

// Digest.
static const uint32_t digest_start_words[4] = {0x4B4F5653, 0x9E3779B9, 0x7F4A7C15, 0x2545F491};
enum { DIGEST_MULTIPLIER_SHIFT = 7 };
static const uint32_t digest_multiplier_mask = 0x0FFFFFFE;
static const uint32_t digest_multiplier_bits = 0x10000001; // keeps it odd and large
static const uint32_t digest_addend = 0x3C6EF372;
enum { DIGEST_STIR_SHIFT = 3, DIGEST_STIR_MASK = 15 }; // bits 3..6 of the byte
enum { DIGEST_FINISH_CYCLES = 4 };
// Shift of the cycle number for each byte place, most significant byte first.
static const uint8_t digest_finish_shift[4] = {6, 4, 2, 0};

// Transform.
static const uint32_t transform_constants[4] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344};
static const uint8_t transform_adjust[8] = {0x3, 0xA, 0x6, 0xD, 0x1, 0xE, 0x8, 0x5};
static const uint32_t transform_factor_base = 0x2C9277B5; // odd; the cycle adds an even step
static const uint32_t transform_factor_mask = 1;

static uint32_t rotate_left(uint32_t v, unsigned n)
{
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}

static uint32_t rotate_right(uint32_t v, unsigned n)
{
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

// Written so that the compiler sees a rotation: no test for n = 0 in the digest's chain.
static uint16_t rotate_left16(uint16_t v, unsigned n)
{
    return (uint16_t)((v << (n & 15)) | (v >> ((0u - n) & 15)));
}

static uint16_t rotate_right16(uint16_t v, unsigned n)
{
    return (uint16_t)((v >> (n & 15)) | (v << ((0u - n) & 15)));
}

void digest_start(EnvelopeDigest *d)
{
    d->a = digest_start_words[0];
    d->b = digest_start_words[1];
    d->c = digest_start_words[2];
    d->z = digest_start_words[3];
}

// The update of A, B and C by one byte. Each byte's steps need the previous byte's results,
// so this chain sets the speed of the whole digest: it is written with as few dependent steps
// as the definition allows. Z is a plain CRC-32 of the bytes and is taken in bulk beside it.
void digest_add(EnvelopeDigest *d, const uint8_t *p, size_t n)
{
    d->z = crc32_update_fast(d->z, p, n);
    uint32_t a = d->a, b = d->b, c = d->c;
    for (size_t i = 0; i < n; i++) {
        uint32_t x = p[i];
        // A = CRC-32 step of (A ^ B) with (x ^ low byte of C).
        uint32_t ab = a ^ b;
        a = crc_table[(uint8_t)(ab ^ x ^ c)] ^ (ab >> 8);
        // The multiplier's mask and fixed bits do not overlap, so x's share is taken apart
        // from A's, off the chain.
        uint32_t x_share = (x & digest_multiplier_mask) | digest_multiplier_bits;
        uint32_t multiplier = ((a >> DIGEST_MULTIPLIER_SHIFT) & digest_multiplier_mask) ^ x_share;
        b = b * multiplier + digest_addend;
        c = c + a + (crc_table[(uint8_t)(b ^ a)] ^ (b >> 8));

        // Stir C: rotate the upper half, pass one bit each way between the halves, rotate the
        // lower.
        unsigned amount = (x >> DIGEST_STIR_SHIFT) & DIGEST_STIR_MASK;
        uint16_t hi = rotate_left16((uint16_t)(c >> 16), amount);
        uint16_t lo = (uint16_t)c;
        uint32_t new_hi = (uint16_t)((hi << 1) | (lo & 1));
        uint16_t new_lo = rotate_right16((uint16_t)((lo >> 1) | (hi & 0x8000u)), amount);
        c = (new_hi << 16) | new_lo;
    }
    d->a = a;
    d->b = b;
    d->c = c;
}

void digest_add_byte(EnvelopeDigest *d, uint8_t x)
{
    digest_add(d, &x, 1);
}

// Four CRC-32 steps over the bytes of v, most significant first, each marked with the cycle.
static uint32_t finish_steps(uint32_t target, uint32_t v, unsigned cycle)
{
    for (int place = 0; place < 4; place++) {
        uint8_t byte = (uint8_t)(v >> (24 - 8 * place));
        target = crc32_step(target, (uint8_t)(byte | (cycle << digest_finish_shift[place])));
    }
    return target;
}

void digest_finish(EnvelopeDigest *d)
{
    uint32_t a = d->a, b = d->b, c = d->c;
    for (unsigned cycle = 0; cycle < DIGEST_FINISH_CYCLES; cycle++) {
        a = finish_steps(a, b, cycle);
        b = finish_steps(b, c, cycle);
        c = finish_steps(c, a + b, cycle);
    }
    d->z = ~d->z;
    d->a = a;
    d->b = b;
    d->c = c;
}

void digest_bytes(const EnvelopeDigest *d, uint8_t out[16])
{
    put_le32(out, d->a);
    put_le32(out + 4, d->b);
    put_le32(out + 8, d->c);
    put_le32(out + 12, d->z);
}

uint32_t envelope_setup(uint32_t reg[ENVELOPE_REGISTERS], const uint8_t key[16],
                        const uint8_t block[32])
{
    for (int i = 0; i < 8; i++)
        reg[i] = get_le32(block + 4 * i);
    for (int i = 0; i < 4; i++) {
        reg[8 + i] = get_le32(key + 4 * i);
        reg[12 + i] = transform_constants[i];
    }
    return reg[8] + reg[9] + reg[10] + reg[11];
}

void envelope_store(const uint32_t reg[ENVELOPE_REGISTERS], uint8_t block[32])
{
    for (int i = 0; i < 8; i++)
        put_le32(block + 4 * i, reg[i]);
}

uint32_t envelope_factor(uint32_t v)
{
    return v | transform_factor_mask;
}

// A source that lands on the destination moves to the next register (dst + 1 <= 8).
static uint8_t away_from(uint8_t source, uint8_t dst)
{
    return source == dst ? (uint8_t)(dst + 1) : source;
}

void envelope_next_step(uint32_t *acc, const uint32_t reg[ENVELOPE_REGISTERS], int i,
                        EnvelopeStep *step)
{
    const uint32_t *key = reg + 8;
    unsigned n = (unsigned)i;
    uint32_t a = *acc;
    a = rotate_right(a, n * 7 + 5);
    a *= transform_factor_base + (n << 1);
    a ^= key[n & 3] >> (1 + n % 13);
    a ^= key[(n + 1) & 3] << (1 + (n * 3) % 17);
    a = crc32_step(a, (uint8_t)n);
    *acc = a;

    step->op = (uint8_t)((a >> 2) & 7);
    step->dst = (uint8_t)((a >> 9) & 7);
    step->src1 = away_from((uint8_t)(((a >> 14) & 15) ^ transform_adjust[step->op]), step->dst);
    step->src2 = away_from((uint8_t)(((a >> 23) & 15) ^ transform_adjust[step->dst]), step->dst);
    step->other = away_from((uint8_t)((step->src1 + step->src2 + 5) & 15), step->dst);
    step->rotation = (uint8_t)(1 + (step->src1 * 5 + step->src2) % 31);
    step->amount = (uint16_t)(1 + ((step->src1 << 4) | step->src2));
}

static uint32_t crc_steps_lsb_first(uint32_t target, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        target = crc32_step(target, (uint8_t)(v >> (8 * k)));
    return target;
}

void envelope_transform(const uint8_t key[16], uint8_t block[32])
{
    uint32_t reg[ENVELOPE_REGISTERS];
    uint32_t acc = envelope_setup(reg, key, block);
    for (int i = 0; i < ENVELOPE_CYCLES; i++) {
        EnvelopeStep st;
        envelope_next_step(&acc, reg, i, &st);
        uint32_t d = reg[st.dst], s1 = reg[st.src1], s2 = reg[st.src2];
        switch (st.op) {
        case 0:
            d = d + s1 - s2;
            break;
        case 1:
            d *= envelope_factor(s1 ^ s2);
            break;
        case 2:
            d = rotate_left(d, st.rotation);
            break;
        case 3:
            d = crc_steps_lsb_first(d, s1) ^ s2;
            break;
        case 4:
            d = crc_steps_lsb_first(d, s1 ^ s2);
            break;
        case 5:
            d += st.amount;
            break;
        case 6:
            d -= st.amount;
            break;
        default:
            d *= envelope_factor(s1);
            d += reg[st.other];
            d *= envelope_factor(s1 & s2);
            break;
        }
        reg[st.dst] = d;
    }
    envelope_store(reg, block);
}
