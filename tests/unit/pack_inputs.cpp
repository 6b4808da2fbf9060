// kovpack's input side: the walk, the patterns, text detection, 8.3 aliases, header limits.
#include "pack/inputs.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kovpack;

// Flattens entries to strings in their given order, so one comparison checks names, kinds and
// sequence. The slash added to directories cannot be mistaken for a stored separator, which is a
// backslash: "tree\b/" is the directory b inside tree.
static std::vector<std::string> names_of(const std::vector<InputEntry> &entries)
{
    std::vector<std::string> names;
    for (const InputEntry &e : entries)
        names.push_back(e.dos_name + (e.is_directory ? "/" : ""));
    return names;
}

TEST(PackInputs, WalkOrderNamesAndAttributes)
{
    TempDir t;
    mkdir(t.file("tree").c_str(), 0755);
    mkdir(t.file("tree/b").c_str(), 0755);
    mkdir(t.file("tree/empty").c_str(), 0755);
    write_file(t.file("tree/b/z.txt"), "z");
    write_file(t.file("tree/a.txt"), "aa");
    write_file(t.file("tree/B.txt"), "ro");
    chmod(t.file("tree/B.txt").c_str(), 0444);
    write_file(t.file("single"), "s");
    symlink("a.txt", t.file("tree/link").c_str());

    std::vector<InputEntry> out;
    std::string error;
    ASSERT_EQ(collect_inputs({t.file("tree/"), t.file("single")}, CollectOptions(), out, error), 0)
        << error;
    // A directory comes before its contents, and names sort by byte value, which puts "B.txt"
    // ahead of "a.txt". The slash at the end of the first input does not cost the entries their
    // "tree" prefix.
    EXPECT_EQ(names_of(out),
              (std::vector<std::string>{"tree/", "tree\\B.txt", "tree\\a.txt", "tree\\b/",
                                        "tree\\b\\z.txt", "tree\\empty/", "tree\\link", "single"}));
    EXPECT_EQ(out[0].attributes, 0x10);
    // Read-only 0x01 from mode 0444 joins the archive bit 0x20.
    EXPECT_EQ(out[1].attributes, 0x21);
    EXPECT_EQ(out[2].attributes, 0x20);
    EXPECT_EQ(out[2].size, 2);
    EXPECT_EQ(out[6].size, 2); // the link is stored as the file it points to

    // "." stores the contents only; the old output inside the tree is left out.
    struct stat st;
    ASSERT_EQ(stat(t.file("tree/a.txt").c_str(), &st), 0);
    CollectOptions skip;
    skip.skip_file = true;
    // The file to leave out is known by device and inode, not by name. The link resolves to the
    // same inode, so both "a.txt" and "link" are missing from the second listing.
    skip.skip_dev = st.st_dev;
    skip.skip_ino = st.st_ino;
    out.clear();
    ASSERT_EQ(collect_inputs({t.file("tree/b/..")}, skip, out, error), 0) << error;
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"B.txt", "b/", "b\\z.txt", "empty/"}));
}

TEST(PackInputs, DirectoryLoopIsAnError)
{
    TempDir t;
    mkdir(t.file("loop").c_str(), 0755);
    // The link leads back to the temporary directory, which contains "loop" again. The error names
    // loop/up/loop because the repetition shows only when that directory is reached a second time.
    symlink("..", t.file("loop/up").c_str());
    std::vector<InputEntry> out;
    std::string error;
    EXPECT_EQ(collect_inputs({t.file("loop")}, CollectOptions(), out, error), -1);
    EXPECT_EQ(error, "directory loop through a symbolic link: " + t.file("loop/up/loop"));
}

TEST(PackInputs, PatternMatching)
{
    struct Case {
        const char *pattern, *rel;
        // Offset in rel at which the path inside the input begins: 5 passes over "tree/". The last
        // row gives 5 for a name of four characters, so the offset may lie beyond the end.
        size_t inner;
        bool match;
    };
    const Case cases[] = {
        {"*.o", "tree/sub/x.o", 5, true},       // base name at any depth
        {"sub", "tree/sub", 5, true},           // path inside the input
        {"sub/*.c", "tree/sub/a.c", 5, true},   //
        {"tree/sub", "tree/sub", 5, true},      // stored path
        {"tree/*.c", "tree/sub/a.c", 5, false}, // '*' stops at '/'
        {"*.c", "tree/a.h", 5, false},          {"tree", "tree", 5, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pattern_matches(c.pattern, c.rel, c.inner), c.match) << c.pattern << " " << c.rel;
}

TEST(PackInputs, LooksLikeText)
{
    struct Case {
        // A std::string can hold a zero byte when its length is given, which the "a\0b" row needs.
        std::string data;
        bool text;
    };
    // 8-bit text and the DOS end-of-file mark count as text.
    const Case cases[] = {
        {"plain line\r\n\ttabbed\n", true},
        {"caf\xC3\xA9 \x1A", true},
        {std::string("a\0b", 3), false},
        {"bell\x07", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(looks_like_text(c.data), c.text) << c.data;
}

TEST(PackInputs, ShortNames)
{
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> aliases;
    };
    std::vector<std::string> many, many_aliases;
    for (int i = 1; i <= 10; i++) {
        // An alias stem has eight characters at most, number included. "~1" leaves room for six
        // letters, but "~10" only for five, so the tenth name becomes "ABCDE~10".
        many.push_back("abcdefghij" + std::to_string(i));
        many_aliases.push_back(i < 10 ? "ABCDEF~" + std::to_string(i) : "ABCDE~10");
    }
    const Case cases[] = {
        {{"readme.txt", "README.TXT"}, {"README.TXT", "README~1.TXT"}},
        {{"Program Files", "Program Files/Long Name.text", "Program Files/a"},
         {"PROGRA~1", "PROGRA~1\\LONGNA~1.TEX", "PROGRA~1\\A"}},
        {{"a.b.c", ".bashrc", "x+y=z.html", "  "}, {"AB~1.C", "BASHRC~1", "X_Y_Z~1.HTM", "_~1"}},
        {{"d1/same", "d2/same"}, {"D1\\SAME", "D2\\SAME"}}, // unique per directory only
        {many, many_aliases},
    };
    for (const Case &c : cases) {
        // Only rel_path is filled in. Where a row lists a directory, it stands before its
        // contents, whose aliases then begin with the directory's own alias.
        std::vector<InputEntry> entries;
        for (const std::string &p : c.paths) {
            InputEntry e;
            e.rel_path = p;
            entries.push_back(e);
        }
        std::vector<std::string> aliases;
        make_short_names(entries, aliases);
        EXPECT_EQ(aliases, c.aliases);
    }
}

TEST(PackInputs, HeaderLimits)
{
    struct Case {
        size_t name, comment;
        int first_header_size;
        std::string problem; // its start
    };
    // The header size is first_header_size plus both lengths plus 2: 46 + 511 + 2041 + 2 is
    // exactly 2600 and passes, while one more comment byte gives 2601.
    const Case cases[] = {
        {511, 2047, 30, ""},
        {512, 0, 30, "name is longer than 511 characters: "},
        {1, 2048, 30, "comment is longer than 2047 characters"},
        {511, 2047, 46, "name and comment need a 2606-byte header, more than the 2600 bytes"},
        {511, 2041, 46, ""}, // exactly 2600 bytes
        {511, 2042, 46, "name and comment need a 2601-byte header"},
    };
    for (const Case &c : cases) {
        std::string p = header_problem(std::string(c.name, 'n'), std::string(c.comment, 'c'),
                                       c.first_header_size);
        EXPECT_EQ(p.substr(0, c.problem.size()), c.problem);
        // An empty expected start matches any message, so only this line proves that an accepted
        // case reports nothing.
        EXPECT_EQ(p.empty(), c.problem.empty()) << p;
    }
}
