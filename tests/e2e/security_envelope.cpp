// Signed self-extractors end to end: a valid envelope, damage in front of it or in it (each
// ends the run after the pause), bytes behind it, a position past the end, and switch -s.
#include "tests/e2e/sfx_fixture.h"

#include "common/crc32.h"
#include "pack/stub_image.h"

#include <gtest/gtest.h>

using kovpack::ArchiveSpec;
using kovpack::EntrySpec;

namespace
{

// Builds a signed archive in memory, changes chosen bytes where needed, runs it and compares the
// whole console output and the exit code. One helper packs the file and another finds its parts by
// reading the header sizes, so damage can be aimed at a named place. The fixture writes the bytes
// to setup.sfx and starts it. Tests that change several things must restore the checksums in front
// of the envelope check, or an earlier check could answer instead.
const std::string verifying = "*** Verifying KOV-SECURITY envelope ... ";
// No verdict follows the verifying text when the check fails: the line just ends and the message
// comes after a blank one.
const std::string damaged = verifying + "\n\n*** Damaged KOV-SECURED archive!\n";
const std::string readme_data(7225, 'r');

// Method 0 stores the text unchanged, so a byte at a known offset in the file is a byte of the
// entry. The size of 7225 is also what the damage table's last data offset relies on.
std::string signed_bytes(const std::string &signature)
{
    ArchiveSpec a = sample_archive();
    EntrySpec e;
    e.name = "DOCS\\README.TXT";
    e.data = readme_data;
    e.method = 0;
    e.modified_time = sample_time;
    a.entries.push_back(e);
    a.signature = signature;
    return kovpack::self_extractor_bytes(native_stub(), a);
}

std::string signature_lines(const std::string &signature)
{
    return "\n*** Valid KOV-SECURITY envelope signature:\n*** " + signature + "\n";
}

// Where things are in a file made by signed_bytes.
struct Layout {
    size_t main_header; // the main header's id
    size_t first_entry; // the first file header's id
    size_t data;        // the first entry's data
    size_t envelope;    // the last 120 bytes
};

// Walks from the stub over its 4-byte CRC to the main header, then from block to block. The
// envelope is counted from the end, so call this before appending anything to the file.
Layout layout_of(const std::string &file)
{
    Layout l;
    l.main_header = kovpack::stub_image_size(native_stub()) + 4;
    auto block_size = [&](size_t at) {
        // The size is two bytes, low byte first, and counts only the basic header. The 10 adds the
        // id, the size field, the 4-byte CRC and two more bytes: a size of 43 gives a block of 53.
        // The casts to uint8_t keep bytes from 0x80 up from turning negative where char is signed.
        return (size_t)(uint8_t)file[at + 2] + ((size_t)(uint8_t)file[at + 3] << 8) + 10;
    };
    l.first_entry = l.main_header + block_size(l.main_header);
    l.data = l.first_entry + block_size(l.first_entry);
    l.envelope = file.size() - 120;
    return l;
}

// Sets the main header's envelope position and makes its header CRC good again.
void set_envelope_position(std::string &file, uint32_t position)
{
    size_t main = layout_of(file).main_header;
    size_t basic = (size_t)(uint8_t)file[main + 2] + ((size_t)(uint8_t)file[main + 3] << 8);
    // The basic header starts 4 bytes in, behind id and size. The position must be stored before
    // the CRC is computed, since the CRC covers it.
    put_le32(file, main + 4 + 20, position);
    crc_build_table();
    put_le32(file, main + 4 + basic, ~crc32_update(0xFFFFFFFFu, file.data() + main + 4, basic));
}

class SignedRunTest : public ::testing::Test
{
  protected:
    TempDir dir;
    RunResult run(const std::string &bytes, const std::vector<std::string> &args,
                  const std::string &input = "")
    {
        write_native(dir, "setup.sfx", bytes);
        RunOptions opts;
        opts.input = input;
        return run_sfx(dir, "setup.sfx", args, opts);
    }
};

// The second signature has 76 characters, the longest that is accepted; 77 are refused further
// down.
TEST_F(SignedRunTest, ValidEnvelopeIsShownAtTheStartAndTheEnd)
{
    for (const std::string &signature : {std::string("Tested by us"), std::string(76, 'S')}) {
        RunResult r = run(signed_bytes(signature), {"-t", "-i"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, processing("./setup.sfx") + date_line + verifying +
                             "Valid envelope!\n"
                             "Testing DOCS\\README.TXT, OK   \n"
                             "     1 file(s)\n" +
                             signature_lines(signature));
    }
}

// The envelope is found through the position in the main header and not from the end of the file,
// so a longer file still verifies.
TEST_F(SignedRunTest, BytesBehindTheEnvelopeDoNotMatter)
{
    RunResult r = run(signed_bytes("Tested by us") + "appended later", {"-t", "-i"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line + verifying +
                         "Valid envelope!\n"
                         "Testing DOCS\\README.TXT, OK   \n"
                         "     1 file(s)\n" +
                         signature_lines("Tested by us"));
}

// No input is given and no question is expected: the valid envelope alone lets the command run.
// Its output file proves that it did.
TEST_F(SignedRunTest, VerifiedArchiveRunsItsCommandWithoutAsking)
{
    RunResult r = run(signed_bytes("Tested by us"), {"-t", "-i", "-!echo ran > ran.txt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line + verifying +
                         "Valid envelope!\n"
                         "Testing DOCS\\README.TXT, OK   \n"
                         "     1 file(s)\n" +
                         signature_lines("Tested by us") +
                         "\nExecuting the command \"echo ran > ran.txt\".\n");
    EXPECT_EQ(read_file(dir.file("ran.txt")), "ran\n");
}

// With -s neither the verifying line nor the signature appears. The damaged entry then fails its
// own test, and after an error the command is not even offered. With an intact entry the command
// is offered, and the answer n leaves it unrun with exit code 0.
TEST_F(SignedRunTest, SwitchSSkipsTheCheckAndTheCommandIsAsked)
{
    std::string file = signed_bytes("Tested by us");
    size_t at = layout_of(file).data + 100; // damage that the check would catch
    file[at] = (char)(file[at] ^ 1);
    RunResult r = run(file, {"-t", "-i", "-s", "-!echo ran > ran.txt"}, "n\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line +
                         "Testing DOCS\\README.TXT, Data error!\n"
                         "     1 file(s)\n"
                         "\nFound     1 error(s)!\n");
    EXPECT_FALSE(file_exists_on_disk(dir.file("ran.txt")));

    r = run(signed_bytes("Tested by us"), {"-t", "-i", "-s", "-!echo ran > ran.txt"}, "n\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line +
                         "Testing DOCS\\README.TXT, OK   \n"
                         "     1 file(s)\n"
                         "\nOK to execute the command \"echo ran > ran.txt\"? ");
    EXPECT_FALSE(file_exists_on_disk(dir.file("ran.txt")));
}

TEST_F(SignedRunTest, KovpackSignsFromTheCommandLine)
{
    std::string input = dir.file("README.TXT");
    write_file(input, readme_data);
    std::string out = dir.file("made.sfx");
    run_kovpack({"-q", "-m", "0", "--sign", "Signed on the command line", out, input});
    RunOptions opts;
    opts.cwd = dir.path;
    opts.argv0 = "./made.sfx";
    RunResult r = run_program(out, {"-t", "-i"}, opts);
    EXPECT_EQ(r.code, 0);
    // The archive date is the time of packing.
    size_t date_at = r.out.find("Archive date      : ");
    ASSERT_NE(date_at, std::string::npos);
    // Cuts out the date line with its line feed, so that the rest of the output can still be
    // compared exactly.
    std::string date = r.out.substr(date_at, r.out.find('\n', date_at) + 1 - date_at);
    EXPECT_EQ(r.out, processing("./made.sfx") + date + verifying +
                         "Valid envelope!\n"
                         "Testing README.TXT, OK   \n"
                         "     1 file(s)\n" +
                         signature_lines("Signed on the command line"));

    // One character over the limit must fail and leave no output file behind.
    RunResult too_long = run_program(
        kovpack_path(), {"-q", "--sign", std::string(77, 'x'), dir.file("long.sfx"), input});
    EXPECT_NE(too_long.code, 0);
    EXPECT_FALSE(file_exists_on_disk(dir.file("long.sfx")));
}

// One changed byte, and where: each case waits out the 5-second pause, so each is a test of
// its own and they run side by side.
struct Damage {
    const char *what;
    // An offset is computed from the finished file, because the places depend on the size of the
    // stub. A plain function pointer takes only lambdas without captures.
    size_t (*offset)(const std::string &file);
};

const Damage damages[] = {
    {"entry_header_name", [](const std::string &f) { return layout_of(f).first_entry + 4 + 30; }},
    {"entry_data_first", [](const std::string &f) { return layout_of(f).data; }},
    {"entry_data_last", [](const std::string &f) { return layout_of(f).data + 7224; }},
    {"end_marker", [](const std::string &f) { return layout_of(f).envelope - 1; }},
    {"envelope_reserved", [](const std::string &f) { return layout_of(f).envelope; }},
    {"envelope_key_block", [](const std::string &f) { return layout_of(f).envelope + 8; }},
    {"envelope_signature", [](const std::string &f) { return layout_of(f).envelope + 40; }},
    {"envelope_crc_first", [](const std::string &f) { return layout_of(f).envelope + 116; }},
    {"envelope_crc_last", [](const std::string &f) { return layout_of(f).envelope + 119; }},
};

// GoogleTest finds this by its name and the argument's type; otherwise it would print the struct
// as raw bytes.
void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.what;
}

class DamagedRunTest : public SignedRunTest, public ::testing::WithParamInterface<Damage>
{
};

TEST_P(DamagedRunTest, EndsBeforeAnyEntry)
{
    std::string file = signed_bytes("Tested by us");
    size_t at = GetParam().offset(file);
    // Flips a single bit, which always changes the byte: an r in the data becomes R.
    file[at] = (char)(file[at] ^ 0x20);
    RunResult r = run(file, {"-t", "-i"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line + damaged);
}

INSTANTIATE_TEST_SUITE_P(Bytes, DamagedRunTest, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &param_info) {
                             // This becomes part of the test's name, so the texts in the table
                             // must be unique and use only letters, digits and underscores.
                             return std::string(param_info.param.what);
                         });

TEST_F(SignedRunTest, ChangedStubWithItsCrcMadeGoodIsCaught)
{
    std::string file = signed_bytes("Tested by us");
    size_t s = kovpack::stub_image_size(native_stub());
    file[s / 2] = (char)(file[s / 2] ^ 0x01);
    // The stub's CRC is stored right behind it. With that made good again, only the envelope can
    // reveal the change.
    put_le32(file, s, kovpack::crc32_of(file.substr(0, s)));
    // A changed stub might not run at all; the unchanged stub reads the changed file.
    write_native(dir, "setup.sfx", file);
    RunOptions opts;
    // The program started is the unchanged stub, but this name makes it open setup.sfx as its
    // archive.
    opts.argv0 = "./setup.sfx";
    opts.cwd = dir.path;
    RunResult r = run_program(kovsfx_path(), {"-t", "-i"}, opts);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line + damaged);
}

// The header's CRC is made good again, so the run gets as far as the envelope check. That check
// also comes before a mere listing.
TEST_F(SignedRunTest, EnvelopePositionPastTheEndFails)
{
    std::string file = signed_bytes("Tested by us");
    set_envelope_position(file, (uint32_t)file.size() + 10);
    RunResult r = run(file, {"-l"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, processing("./setup.sfx") + date_line + damaged);
}

} // namespace
