// Listing, test and extraction walk the same entries: each continues behind the whole of an
// entry's data, also where a compressed entry's decoder needed less of it.
#include "tests/e2e/output_fixture.h"

#include "pack/encoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// A raw compressed entry: the stream of `text`, then `tail` inside its compressed_size.
std::string raw_compressed_entry(const std::string &name, const std::string &text,
                                 const std::string &tail)
{
    crc_build_table();
    kovpack::HeaderFields h;
    h.name = name;
    h.method = 3;
    h.modified_time = kovpack::dos_time(2020, 6, 1, 12, 0, 0);
    std::string data = kovpack::compress(text, 3) + tail;
    h.compressed_size = (int32_t)data.size();
    h.original_size = (int32_t)text.size();
    h.file_crc = ~crc32_update(0xFFFFFFFFu, text.data(), text.size());
    return kovpack::header_block(h) + data;
}

TEST(ProcessWalk, AHeaderHiddenInsideAnEntrysDataIsNeverAnEntry)
{
    // Right behind the bytes that A's decoder reads lies a valid header with data of its
    // own, still inside A's compressed_size: no mode may take it for an entry.
    const std::string a_text(3000, 'a'), b_text = "the next entry\n";
    kovpack::HeaderFields hidden;
    hidden.name = "HIDDEN.TXT";
    const std::string hidden_entry = raw_stored_entry(hidden, "should never appear\n");
    kovpack::HeaderFields b;
    b.name = "B.TXT";
    TempDir dir;
    write_sfx(dir, {},
              {raw_compressed_entry("A.TXT", a_text, hidden_entry), raw_stored_entry(b, b_text)});

    RunResult list = run_sfx(dir, "x.sfx", {"-l"});
    EXPECT_NE(list.out.find("\nA.TXT "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nB.TXT "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("HIDDEN"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n     2 files "), std::string::npos) << list.out;
    EXPECT_EQ(list.code, 0);

    RunResult test = run_sfx(dir, "x.sfx", {"-t", "-i"});
    EXPECT_EQ(test.out,
              sfx_prologue() + "Testing A.TXT, OK   \n" + "Testing B.TXT, OK   \n" + files_line(2));
    EXPECT_EQ(test.code, 0);

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    RunResult extract = run_sfx(dir, "x.sfx", {"-y", "-i", "out/"});
    EXPECT_EQ(extract.out, sfx_prologue() + "Extracting " + pad12("A.TXT") +
                               " to out/A.TXT, OK   \n" + "Extracting " + pad12("B.TXT") +
                               " to out/B.TXT, OK   \n" + files_line(2));
    EXPECT_EQ(extract.code, 0);
    EXPECT_EQ(list_dir(dir.file("out")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(read_file(dir.file("out/A.TXT")), a_text);
    EXPECT_EQ(read_file(dir.file("out/B.TXT")), b_text);
}

} // namespace
