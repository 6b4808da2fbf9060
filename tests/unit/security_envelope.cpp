// The envelope check against envelopes made by the signer, intact and damaged.
#include "common/crc32.h"
#include "common/state.h"
#include "pack/sign.h"
#include "platform/platform.h"
#include "security/envelope.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace
{

// What the check prints before it knows the result. The failing cases expect this text and nothing
// behind it.
const char verifying[] = "*** Verifying KOV-SECURITY envelope ... ";

// The check's return value with the text captured from it. A code of -1 means that the file could
// not be opened and the check did not run.
struct CheckResult {
    int code;
    std::string out; // the console text of the check, and what the test saw behind it
};

// Runs the check on the file, with the stream standing at offset 5 before it, and collects
// the console text it printed.
CheckResult check(const std::string &path, uint32_t position)
{
    crc_build_table();
    reset_run_state();
    // The stream uses this buffer until fs_close, so it has to live at least that long.
    static char buffer[8192];
    archive.file = fs_open(path.c_str(), "rb");
    if (!archive.file)
        return {-1, "cannot open " + path};
    fs_set_buffer(archive.file, buffer, sizeof buffer);
    fs_seek(archive.file, 5, 0);

    // Sends out text that stdio still holds, before descriptor 1 is pointed at the capture file;
    // otherwise it could end up in the captured text.
    fflush(stdout);
    FILE *capture = tmpfile();
    int saved = dup(1);
    dup2(fileno(capture), 1);
    uint16_t result = verify_security_envelope(&archive, position, envelope_signature_text);
    // Printed only on success: the position shows whether the check put the stream back to 5, and
    // the text shows what it recovered from the envelope.
    if (result == 0)
        con_printf("[at %ld] [%s]", fs_tell(archive.file), envelope_signature_text);
    dup2(saved, 1);
    close(saved);
    fs_close(archive.file);
    archive.file = nullptr;

    std::string out;
    // The writes through descriptor 1 moved the offset that the capture file shares with it, so
    // reading has to start over from the beginning.
    rewind(capture);
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c;
    while ((c = fgetc(capture)) != EOF)
        out += (char)c;
    fclose(capture);
    return {result, out};
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the data is in the file before the check opens it.
void write_file(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// A directory that lives as long as the test. The destructor removes just "signed.exe", and rmdir
// needs an empty directory, so a test that makes a file of another name must delete it itself.
struct TempDir {
    std::string path;
    TempDir()
    {
        // A writable array, because mkdtemp puts the final name into it.
        char tmpl[] = "/tmp/kovsec.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        unlink(file("signed.exe").c_str());
        rmdir(path.c_str());
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Reproducible, varied bytes to stand in front of the envelope; the same size gives the same
// content.
std::string sample_prefix(size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

// Holds the parts of a signed file: 3000 bytes in front, the 120-byte envelope and 25 bytes
// behind, 3145 in all. The members are set up in the order they are declared, so dir must stay
// ahead of path.
class EnvelopeCheckTest : public ::testing::Test
{
  protected:
    TempDir dir;
    std::string prefix = sample_prefix(3000);
    std::string signature = "Signed by the release team; 2024";
    std::string behind = "bytes behind the envelope";
    std::string path = dir.file("signed.exe");

    // Built anew on each call from the current members, so a test may change signature first and
    // get a matching file and valid_output.
    std::string signed_file() const
    {
        return prefix + kovpack::make_envelope(prefix, signature) + behind;
    }
    std::string valid_output() const
    {
        return std::string(verifying) + "Valid envelope!\n[at 5] [" + signature + "]";
    }
};

TEST_F(EnvelopeCheckTest, MadeEnvelopeVerifiesAndTheStreamGoesBack)
{
    write_file(path, signed_file());
    CheckResult r = check(path, (uint32_t)prefix.size());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, valid_output());
}

// The code tells where the damage lies. A changed byte in front leaves the envelope's own CRC
// matching and fails on the digests with 2; a changed byte in the envelope fails with 1. Within
// the envelope, bytes 0 to 7 are reserved, 8 to 39 the key block, 40 to 115 the text and 116 to
// 119 the CRC.
TEST_F(EnvelopeCheckTest, AnySingleChangedByteInFrontOrInTheEnvelopeFails)
{
    // Offsets in the file; the envelope starts at 3000.
    struct Case {
        size_t offset;
        int result;
    } cases[] = {
        {0, 2},    {1, 2},    {1500, 2}, {2999, 2}, // in front: both digests differ
        {3000, 1}, {3007, 1},                       // reserved bytes: envelope CRC
        {3008, 1}, {3039, 1},                       // key block
        {3040, 1}, {3115, 1},                       // signature text
        {3116, 1}, {3119, 1},                       // the CRC itself
    };
    for (const Case &c : cases) {
        std::string data = signed_file();
        data[c.offset] = (char)(data[c.offset] ^ 0x01);
        write_file(path, data);
        CheckResult r = check(path, (uint32_t)prefix.size());
        EXPECT_EQ(r.code, c.result) << "offset " << c.offset;
        EXPECT_EQ(r.out, verifying) << "offset " << c.offset;
    }
}

TEST_F(EnvelopeCheckTest, ChangedKeyOrTextFailsEvenWithTheCrcMadeGoodAgain)
{
    // Key block bytes, and the first and last character of the text (the padding behind
    // the text is covered by the envelope CRC alone).
    for (size_t offset : {8u, 39u, 40u, 71u}) {
        std::string env = kovpack::make_envelope(prefix, signature);
        env[offset] = (char)(env[offset] ^ 0x10);
        // The CRC covers the 116 bytes before it and is stored low byte first, without the usual
        // final complement.
        uint32_t reg = crc32_update(0xFFFFFFFFu, env.data(), 116);
        for (int k = 0; k < 4; k++)
            env[116 + k] = (char)(uint8_t)(reg >> (8 * k));
        write_file(path, prefix + env);
        CheckResult r = check(path, (uint32_t)prefix.size());
        EXPECT_NE(r.code, 0) << "offset " << offset;
        EXPECT_TRUE(r.code == 1 || r.code == 2) << "offset " << offset << " code " << r.code;
        EXPECT_EQ(r.out, verifying) << "offset " << offset;
    }
}

// The empty tail lets the envelope end exactly at the end of the file, and the 9000-byte one is
// longer than the 8192-byte stream buffer.
TEST_F(EnvelopeCheckTest, BytesBehindTheEnvelopeDoNotMatter)
{
    std::string env = kovpack::make_envelope(prefix, signature);
    for (const std::string &tail :
         {std::string(), std::string("other tail"), std::string(9000, 'x')}) {
        write_file(path, prefix + env + tail);
        CheckResult r = check(path, (uint32_t)prefix.size());
        EXPECT_EQ(r.code, 0) << "tail of " << tail.size();
        EXPECT_EQ(r.out, valid_output());
    }
}

// The file has 3145 bytes, so the first position, 3026, leaves 119 where 120 are needed. The last
// one is there for wrap-around: 0xFFFFFFF0 + 120 in 32 bits is 104, which would look like a place
// inside the file.
TEST_F(EnvelopeCheckTest, EnvelopeNotWhollyInsideTheFileFails)
{
    write_file(path, signed_file());
    size_t size = signed_file().size();
    for (uint32_t position :
         {(uint32_t)size - 119, (uint32_t)size, (uint32_t)size + 1000, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        CheckResult r = check(path, position);
        EXPECT_EQ(r.code, 1) << "position " << position;
        EXPECT_EQ(r.out, verifying) << "position " << position;
    }
    // One byte short of a whole envelope.
    write_file(path, signed_file().substr(0, prefix.size() + 119));
    CheckResult r = check(path, (uint32_t)prefix.size());
    EXPECT_EQ(r.code, 1);
}

// The envelope itself is whole, so its CRC matches, and the result is 2 because 3001 bytes are
// digested instead of 3000.
TEST_F(EnvelopeCheckTest, WrongPositionFails)
{
    std::string env = kovpack::make_envelope(prefix, signature);
    // The same envelope placed one byte later covers one byte more than it was made for.
    write_file(path, prefix + "!" + env);
    CheckResult r = check(path, (uint32_t)prefix.size() + 1);
    EXPECT_EQ(r.code, 2);
}

// With the envelope at the very start there is nothing in front to digest, which is valid if it
// was made for an empty prefix.
TEST_F(EnvelopeCheckTest, PositionZeroDigestsNoBytes)
{
    write_file(path, kovpack::make_envelope("", signature) + behind);
    CheckResult r = check(path, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, valid_output());

    // An envelope made for some bytes in front does not pass at position 0.
    write_file(path, kovpack::make_envelope("x", signature) + behind);
    EXPECT_EQ(check(path, 0).code, 2);
}

// The text field holds 76 bytes, so 76 characters fill it without padding and 77 make the signer
// throw. An empty text is valid and comes back empty.
TEST_F(EnvelopeCheckTest, SignatureLengths)
{
    for (const std::string &text : {std::string(), std::string("A"), std::string(76, 'S'),
                                    std::string("  blanks $ ; \"quotes\"  ")}) {
        signature = text;
        write_file(path, signed_file());
        CheckResult r = check(path, (uint32_t)prefix.size());
        EXPECT_EQ(r.code, 0) << "length " << text.size();
        EXPECT_EQ(r.out, valid_output()) << "length " << text.size();
    }
    EXPECT_THROW(kovpack::make_envelope(prefix, std::string(77, 'S')), std::invalid_argument);
}

// A word of the signature must not be readable in the envelope, while the eight reserved bytes at
// its start are plain zeros.
TEST_F(EnvelopeCheckTest, TextIsScrambledInTheFile)
{
    std::string env = kovpack::make_envelope(prefix, signature);
    EXPECT_EQ(env.size(), 120u);
    EXPECT_EQ(env.find("release"), std::string::npos);
    EXPECT_EQ(env.substr(0, 8), std::string(8, '\0'));
}

} // namespace
