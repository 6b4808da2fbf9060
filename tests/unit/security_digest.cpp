// The envelope digest and the keyed transform, and the signer's inverse of the transform.
#include "common/crc32.h"
#include "pack/sign.h"
#include "security/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string.h>
#include <string>

namespace
{

// Digests the text byte by byte and returns the 16 raw bytes; the length is given to the string,
// so zero bytes in the digest do not cut it short. More than one finish can be asked for, to see
// what repeating it does.
std::string digest_of(const std::string &text, int finishes = 1)
{
    EnvelopeDigest d;
    digest_start(&d);
    for (char c : text)
        digest_add_byte(&d, (uint8_t)c);
    for (int i = 0; i < finishes; i++)
        digest_finish(&d);
    uint8_t out[16];
    digest_bytes(&d, out);
    return std::string((const char *)out, 16);
}

// Has the CRC table built before each test, ahead of any digest.
class EnvelopeDigestTest : public ::testing::Test
{
  protected:
    void SetUp() override { crc_build_table(); }
};

// The first word 0x04030201 must come out as bytes 1, 2, 3, 4, and the others follow in the same
// way up to 16.
TEST_F(EnvelopeDigestTest, BytesAreWordsInOrderLeastSignificantFirst)
{
    EnvelopeDigest d = {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D};
    uint8_t out[16];
    digest_bytes(&d, out);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(out[i], i + 1) << "byte " << i;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 and not a negative one.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Signed files carry digests made by earlier builds: the values must never change, whichever
// way the bytes are fed in.
TEST_F(EnvelopeDigestTest, KnownValuesByteWiseAndInBlocks)
{
    // 100000 reproducible bytes, taken from bits 16 to 23 of a linear congruential generator. Its
    // unsigned 32-bit arithmetic wraps the same way everywhere, so the fixed digest below can be
    // relied on.
    std::string lcg;
    uint32_t s = 12345;
    for (int i = 0; i < 100000; i++) {
        s = s * 1103515245u + 12345u;
        lcg += (char)(uint8_t)(s >> 16);
    }
    const struct {
        std::string input;
        const char *digest;
    } cases[] = {
        {"", "957165e8d81d543661ff73476e0bbada"},
        {"KOV", "92d88aa6354d6471ede371c991796efc"},
        {"Signed by the packer test suite", "2099a42fc7c91720fa160520f2f0b558"},
        {lcg, "4fc9c279d2c89d3f7f9c49404d02f368"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(digest_of(c.input)), c.digest) << c.input.size() << " bytes";
        // The block sizes leave short last blocks: for the long input, 7 leaves 5 bytes over and
        // 4096 leaves 1696. With the empty input digest_add is not called at all, and the digest
        // must still be the known one.
        for (size_t block : {1, 7, 256, 4096}) {
            EnvelopeDigest d;
            digest_start(&d);
            for (size_t at = 0; at < c.input.size(); at += block)
                digest_add(&d, (const uint8_t *)c.input.data() + at,
                           std::min(block, c.input.size() - at));
            digest_finish(&d);
            uint8_t out[16];
            digest_bytes(&d, out);
            EXPECT_EQ(hex(std::string((const char *)out, 16)), c.digest)
                << c.input.size() << " bytes in blocks of " << block;
        }
    }
}

TEST_F(EnvelopeDigestTest, EverySingleBitChangeOfTheInputChangesTheDigest)
{
    std::string text = "KOV archive data \x01\x02\x80\xff with some more text behind it";
    std::string base = digest_of(text);
    // Starts with the unchanged text's digest, so each insert fails if a flipped bit gives that
    // digest or one already seen for another bit.
    std::set<std::string> seen = {base};
    for (size_t i = 0; i < text.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            std::string changed = text;
            changed[i] = (char)(changed[i] ^ (1 << bit));
            std::string d = digest_of(changed);
            EXPECT_TRUE(seen.insert(d).second) << "byte " << i << " bit " << bit;
        }
    }
}

// Zero bytes must count: no byte, one zero byte and two zero bytes give three inputs whose
// neighbours may not share a digest.
TEST_F(EnvelopeDigestTest, LengthAndOrderMatter)
{
    EXPECT_NE(digest_of(""), digest_of(std::string(1, '\0')));
    EXPECT_NE(digest_of(std::string(1, '\0')), digest_of(std::string(2, '\0')));
    EXPECT_NE(digest_of("ab"), digest_of("ba"));
}

// The digest is compared in two parts, the first three words and the last, so that a change in one
// part cannot hide that the other stayed the same.
TEST_F(EnvelopeDigestTest, FinishingAgainGivesANewDigestAndRestoresZ)
{
    std::string once = digest_of("signature"), twice = digest_of("signature", 2);
    EXPECT_NE(once.substr(0, 12), twice.substr(0, 12));
    EXPECT_NE(once.substr(12), twice.substr(12));
    // Z is only complemented by a finish, so two finishes give back the running value.
    EnvelopeDigest d;
    digest_start(&d);
    for (char c : std::string("signature"))
        digest_add_byte(&d, (uint8_t)c);
    // The running value before any finish. The first finish must leave its complement and the
    // second must bring it back.
    uint32_t z = d.z;
    digest_finish(&d);
    EXPECT_EQ(d.z, ~z);
    digest_finish(&d);
    EXPECT_EQ(d.z, z);
}

// The transform works in place, so each try starts from fresh copies of key and block with one bit
// flipped. The result only has to differ somewhere from the base result; how far the change
// spreads is not tested.
TEST_F(EnvelopeDigestTest, TransformDependsOnEveryKeyAndBlockByte)
{
    uint8_t key[16], block[32];
    for (int i = 0; i < 16; i++)
        key[i] = (uint8_t)(i * 37 + 1);
    for (int i = 0; i < 32; i++)
        block[i] = (uint8_t)(i * 11 + 5);
    uint8_t base[32];
    memcpy(base, block, 32);
    envelope_transform(key, base);
    EXPECT_NE(memcmp(base, block, 32), 0);

    for (int i = 0; i < 16; i++) {
        uint8_t k2[16], b2[32];
        memcpy(k2, key, 16);
        memcpy(b2, block, 32);
        k2[i] ^= 1;
        envelope_transform(k2, b2);
        EXPECT_NE(memcmp(b2, base, 32), 0) << "key byte " << i;
    }
    for (int i = 0; i < 32; i++) {
        uint8_t b2[32];
        memcpy(b2, block, 32);
        b2[i] ^= 0x80;
        envelope_transform(key, b2);
        EXPECT_NE(memcmp(b2, base, 32), 0) << "block byte " << i;
    }
}

// Tries both orders, as an inverse that holds on one side only would be wrong for the signer or
// for the check. The fixed seed gives the same 300 keys and blocks on each run, so a reported
// round can be repeated.
TEST_F(EnvelopeDigestTest, InverseTransformUndoesTheTransformOnRandomData)
{
    std::mt19937 rng(20240607);
    std::set<int> ops;
    for (int round = 0; round < 300; round++) {
        uint8_t key[16], block[32], work[32];
        for (uint8_t &b : key)
            b = (uint8_t)rng();
        for (uint8_t &b : block)
            b = (uint8_t)rng();

        memcpy(work, block, 32);
        kovpack::inverse_envelope_transform(key, work);
        envelope_transform(key, work);
        ASSERT_EQ(memcmp(work, block, 32), 0) << "transform(inverse(x)), round " << round;

        // The pair above has brought work back to the original block, so the opposite order starts
        // from the same data.
        envelope_transform(key, work);
        kovpack::inverse_envelope_transform(key, work);
        ASSERT_EQ(memcmp(work, block, 32), 0) << "inverse(transform(x)), round " << round;

        uint32_t reg[ENVELOPE_REGISTERS];
        // Walks the steps again for this key and the original block, which is still unchanged
        // because the transforms ran on work. The accumulator goes from one step into the next, so
        // the steps must be taken in order from 0.
        uint32_t acc = envelope_setup(reg, key, block);
        for (int i = 0; i < ENVELOPE_CYCLES; i++) {
            EnvelopeStep st;
            envelope_next_step(&acc, reg, i, &st);
            ops.insert(st.op);
        }
    }
    // The round trips above went through every kind of step.
    EXPECT_EQ(ops.size(), 8u);
}

} // namespace
