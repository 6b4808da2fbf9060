// The stub's digest seal: the words it stores let the envelope's digest skip the bytes in
// front of it, and every stub this build made carries a right one.
#include "common/bytes.h"
#include "common/crc32.h"
#include "common/elf_image.h"
#include "common/format.h"
#include "pack/stub_seal.h"
#include "security/digest.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

namespace
{

const uint8_t mark[KOV_SEAL_MARK_SIZE] = {KOV_SEAL_MARK};

std::vector<uint8_t> image_with_seals(size_t size, const std::vector<size_t> &seals)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 12345;
    for (uint8_t &b : image) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    for (size_t at : seals) {
        std::copy(mark, mark + sizeof mark, image.begin() + (long)at);
        std::fill(image.begin() + (long)(at + sizeof mark),
                  image.begin() + (long)(at + KOV_SEAL_SIZE), 0);
    }
    return image;
}

EnvelopeDigest whole_digest(const std::vector<uint8_t> &image)
{
    EnvelopeDigest d;
    digest_start(&d);
    digest_add(&d, image.data(), image.size());
    return d;
}

// What the stub does with a sealed file: the words from the seal, then the bytes from it on.
EnvelopeDigest digest_through_seal(const std::vector<uint8_t> &image)
{
    const uint8_t *seal = nullptr;
    for (size_t at = 0; at + KOV_SEAL_SIZE <= image.size() && !seal; at++)
        if (std::equal(mark, mark + sizeof mark, image.begin() + (long)at))
            seal = image.data() + at;
    EnvelopeDigest d;
    digest_start(&d);
    if (!seal)
        return d;
    uint32_t covered = get_le32(seal + KOV_SEAL_OFFSET);
    EXPECT_EQ(covered, (uint32_t)(seal - image.data()));
    const uint8_t *words = seal + KOV_SEAL_WORDS;
    d.a = get_le32(words);
    d.b = get_le32(words + 4);
    d.c = get_le32(words + 8);
    d.z = get_le32(words + 12);
    digest_add(&d, image.data() + covered, image.size() - covered);
    return d;
}

void expect_same(const EnvelopeDigest &x, const EnvelopeDigest &y)
{
    EXPECT_EQ(x.a, y.a);
    EXPECT_EQ(x.b, y.b);
    EXPECT_EQ(x.c, y.c);
    EXPECT_EQ(x.z, y.z);
}

TEST(StubSeal, TheSealedWordsGiveTheWholeDigest)
{
    crc_build_table();
    for (size_t at : {(size_t)1, (size_t)1000, (size_t)4096 - KOV_SEAL_SIZE}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> image = image_with_seals(4096, {at});
        ASSERT_EQ(kovpack::seal_stub(image.data(), image.size()), 0);
        expect_same(digest_through_seal(image), whole_digest(image));
        // Sealing again changes nothing.
        std::vector<uint8_t> again = image;
        ASSERT_EQ(kovpack::seal_stub(again.data(), again.size()), 0);
        EXPECT_EQ(again, image);
    }
}

TEST(StubSeal, NoSealOrADoubtfulOneIsRefused)
{
    struct Case {
        const char *what;
        std::vector<size_t> seals;
        size_t size;
    };
    const Case cases[] = {
        {"no mark", {}, 4096},
        {"two marks", {100, 2000}, 4096},
        {"a mark at the start, where the offset would read unsealed", {0}, 4096},
        {"a mark without room for the seal behind it", {4096 - KOV_SEAL_SIZE}, 4096 - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = image_with_seals(4096, c.seals);
        image.resize(c.size);
        std::vector<uint8_t> before = image;
        EXPECT_EQ(kovpack::seal_stub(image.data(), image.size()), -1);
        EXPECT_EQ(image, before);
    }
}

// The largest end of the file bytes that an ELF file's program headers load.
uint32_t loaded_end(const std::vector<uint8_t> &image)
{
    ElfLayout layout;
    if (image.size() < ELF_HEADER_SIZE || elf_read_layout(image.data(), &layout) != 0 ||
        (uint64_t)layout.ph_offset + (uint64_t)layout.ph_count * layout.ph_size > image.size())
        return 0;
    uint32_t end = 0;
    for (uint32_t i = 0; i < layout.ph_count; i++) {
        const uint8_t *record = image.data() + layout.ph_offset + i * layout.ph_size;
        if (get_le32(record) == 1) // PT_LOAD
            end = std::max(end, elf_record_end(&layout, record, 0));
    }
    return end;
}

// Every stub this build made carries a right seal, and it ends the bytes that the stub loads
// (only the section headers follow), so that little is left to digest behind it.
TEST(StubSeal, EveryBuiltStubIsSealed)
{
    const std::string stubs[] = {KOVSFX_PATH, KOVSFX_STATIC_X86_64_PATH,
                                 KOVSFX_STATIC_AARCH64_PATH};
    int checked = 0;
    for (const std::string &path : stubs) {
        if (path.empty() || access(path.c_str(), R_OK) != 0)
            continue;
        SCOPED_TRACE(path);
        std::string bytes = read_file(path);
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        std::vector<uint8_t> resealed = image;
        ASSERT_EQ(kovpack::seal_stub(resealed.data(), resealed.size()), 0);
        EXPECT_EQ(resealed, image) << "the stub's seal is missing or wrong";
        size_t seal_at =
            (size_t)(std::search(image.begin(), image.end(), mark, mark + sizeof mark) -
                     image.begin());
        EXPECT_EQ(seal_at + KOV_SEAL_SIZE, loaded_end(image)) << "bytes are loaded behind the seal";
        checked++;
    }
    EXPECT_GE(checked, 1);
}

} // namespace
