// The path walk of directory creation, and which stored names may be written at all.
#include "common/format.h"
#include "common/state.h"
#include "output/extract.h"
#include "output/directories.h"
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// The offset is the number of characters passed over before the first component that can be made.
// A drive takes two and a separator after it one more, so "C:\DIR\F" gives 3. Dots count only when
// a separator follows, which leaves ".HIDDEN" and a bare ".." at 0, and only one parent step is
// skipped: "..\..\F" gives 3, not 6.
TEST(OutputPaths, SkipPathRoot)
{
    struct Case {
        const char *path;
        int offset;
    } cases[] = {
        {"C:\\DIR\\F", 3},
        {"\\DIR\\F", 1},
        {".\\DIR\\F", 2},
        {"..\\DIR\\F", 3},
        {"DIR\\F", 0},
        {"C:DIR\\F", 2},
        {"\\\\SRV\\S\\F", 2},
        {"//SRV/S/F", 2},
        {"../DIR/F", 3},
        {"./F", 2},
        {"..\\..\\F", 3},
        {".HIDDEN\\F", 0},
        {"..X\\F", 0},
        {"C:\\\\F", 4},
        {"", 0},
        {"C", 0},
        {"/F", 1},
        {".", 0},
        {"..", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(skip_path_root(c.path) - c.path, c.offset) << c.path;
}

// The search begins at start, but results count from the beginning of the path. Type 3 also
// accepts the end of a non-empty rest as a separator: "C.TXT" from offset 4 ends at 9, while type
// 0 finds none there. In "A\\B\C" the pair at 1 and 2 is passed over, and the answer is 4.
TEST(OutputPaths, NextPathSeparator)
{
    // -1 stands for none.
    struct Case {
        const char *path;
        int start;
        unsigned type;
        int result;
    } cases[] = {
        {"A\\B\\C.TXT", 0, 0, 1},
        {"A\\B\\C.TXT", 2, 0, 3},
        {"A\\B\\C.TXT", 4, 0, -1},
        {"A\\B\\C.TXT", 4, 3, 9},
        {"A/B", 0, 0, 1},
        {"", 0, 3, -1},
        {"C", 0, 3, 1},
        {"C", 0, 1, -1},
        {"A\\\\B\\C", 0, 0, 4}, // a doubled backslash is stepped over
        {"A\\\\\\B", 0, 0, 3},  // a third one after the pair is a separator
        {"A\\\\", 0, 3, 3},     // the pair reaches the end
        {"A\\\\", 0, 0, -1},
        {"\\\\SRV\\S", 0, 0, 5}, // the leading pair too
    };
    for (const Case &c : cases) {
        const char *p = next_path_separator(c.path + c.start, c.type);
        int got = p ? (int)(p - c.path) : -1;
        EXPECT_EQ(got, c.result) << c.path << " from " << c.start << " type " << c.type;
    }
}

// A prefix is a server root when it opens with two backslashes and nothing but an optional closing
// separator follows the server name. A slash ends the server name too, so "\\SRV/SHARE" already
// reaches a share, but two leading slashes do not open one.
TEST(OutputPaths, IsServerRoot)
{
    struct Case {
        const char *prefix;
        bool result;
    } cases[] = {
        {"\\\\SRV", true},        {"\\\\SRV\\", true}, {"\\\\SRV\\SHARE", false},
        {"\\\\SRV/SHARE", false}, {"\\\\", true},      {"\\SRV", false},
        {"SRV", false},           {"//SRV", false},    {"\\\\SRV\\SHARE\\", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_server_root(c.prefix), c.result) << c.prefix;
}

// Two dots are refused only as a whole component, bounded by either separator or by an end of the
// name. So "a..b\c", "...\x" and "x.." pass, while "a/..\b" does not. A drive is also caught
// behind the first component, as in "dir\C:x".
TEST(OutputPaths, UnsafeNames)
{
    struct Case {
        const char *name;
        const char *reason; // null: allowed
    } cases[] = {
        {"README.TXT", nullptr},
        {"DOCS\\NOTES.TXT", nullptr},
        {"a/b/c", nullptr},
        {"a..b\\c", nullptr},
        {"...\\x", nullptr},
        {".\\x", nullptr},
        {".hidden", nullptr},
        {"x..", nullptr},
        {"", nullptr},
        {"\\etc\\x", "Absolute path refused, "},
        {"/etc/x", "Absolute path refused, "},
        {"\\\\srv\\share\\x", "Absolute path refused, "},
        {"C:\\x", "Drive name refused, "},
        {"C:x", "Drive name refused, "},
        {"dir\\C:x", "Drive name refused, "},
        {"..\\..\\x", "Parent directory refused, "},
        {"a/../../x", "Parent directory refused, "},
        {"a\\..", "Parent directory refused, "},
        {"..", "Parent directory refused, "},
        {"a\\..\\b", "Parent directory refused, "},
        {"a/..\\b", "Parent directory refused, "},
    };
    for (const Case &c : cases) {
        const char *got = unsafe_name_reason(c.name);
        if (c.reason) {
            EXPECT_STREQ(got, c.reason) << c.name;
        } else {
            EXPECT_EQ(got, nullptr) << c.name << " refused with " << got;
        }
    }
}

// ---- create_directories, run in a child because it prints and asks ---------------------

struct CreateCall {
    std::string path;
    // With 3 the last component is itself made as a directory; with 0 only the levels above it
    // are.
    unsigned file_type;
    bool make_switch;
    bool yes_switch;
};

// Runs in the child. The options are set after the reset so that they survive it, and the return
// value is printed in brackets behind the prompts, so one captured string proves both: [0] for
// success, [1] for a refusal or a failure.
void call_create_directories(void *arg)
{
    const CreateCall *c = static_cast<const CreateCall *>(arg);
    reset_run_state();
    long_names_in_use = true;
    options.make_directories = c->make_switch;
    options.assume_yes = c->yes_switch;
    int result = create_directories(c->path.c_str(), c->file_type);
    con_printf("[%d]", result);
}

// stat follows symbolic links, so a link to a directory counts as one, while a dangling link or a
// missing path gives false.
bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each row gets its own temporary directory and child process, so neither directories made nor
// remembered state carries over to the next row.
TEST(OutputCreateDirectories, Walks)
{
    struct Case {
        const char *what;
        const char *name; // below the temporary directory; '\\' as stored
        unsigned type;
        bool m, y;
        const char *answer;
        const char *setup_dir;  // made as a directory first
        const char *setup_file; // then made as a plain file
        const char *output;     // %P stands for the whole path
        // Both lists are relative to the temporary directory and use the host's slash, unlike
        // name, which keeps the stored backslashes.
        std::vector<std::string> made;
        std::vector<std::string> absent;
    };
    // clang-format off
    const Case cases[] = {
        {"ask once, Yes makes every level", "A\\B\\C.TXT", 0, false, false, "y\n", nullptr, nullptr,
         "%P, Create this directory? [0]", {"A", "A/B"}, {"A/B/C.TXT"}},
        {"No makes nothing", "A\\B\\C.TXT", 0, false, false, "n\n", nullptr, nullptr,
         "%P, Create this directory? [1]", {}, {"A"}},
        {"a bad answer asks again", "A\\C.TXT", 0, false, false, "maybe\nyes\n", nullptr, nullptr,
         "%P, Create this directory? Yes, No, or Quit? [0]", {"A"}, {}},
        {"switch m is silent", "A\\B\\C.TXT", 0, true, false, "", nullptr, nullptr,
         "[0]", {"A", "A/B"}, {"A/B/C.TXT"}},
        {"switch y is silent", "A\\B\\C.TXT", 0, false, true, "", nullptr, nullptr,
         "[0]", {"A", "A/B"}, {}},
        {"a directory entry makes its last level", "A\\B", 3, true, false, "", nullptr, nullptr,
         "[0]", {"A", "A/B"}, {}},
        {"a file entry does not", "A\\B", 0, true, false, "", nullptr, nullptr,
         "[0]", {"A"}, {"A/B"}},
        {"trailing separator on a directory entry", "A\\B\\", 3, true, false, "", nullptr, nullptr,
         "[0]", {"A", "A/B"}, {}},
        {"no directory part", "C.TXT", 0, false, false, "", nullptr, nullptr,
         "[0]", {}, {"C.TXT"}},
        {"single directory entry", "C", 3, false, false, "y\n", nullptr, nullptr,
         "%P, Create this directory? [0]", {"C"}, {}},
        {"everything present asks nothing", "A\\B\\C.TXT", 0, false, false, "", "A/B", nullptr,
         "[0]", {"A/B"}, {}},
        {"only a missing level is asked for", "A\\B\\C.TXT", 0, false, false, "y\n", "A", nullptr,
         "%P, Create this directory? [0]", {"A/B"}, {}},
        {"a component that is a file", "A\\B\\C.TXT", 0, true, false, "", nullptr, "A",
         "Can't make directory %P\n[1]", {}, {}},
        {"a later component that is a file", "A\\B\\C.TXT", 0, false, false, "", "A", "A/B",
         "Can't make directory %P\n[1]", {}, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // The directory comes first because the plain file may lie inside it, as in the row with
        // "A" and "A/B". The std qualifier picks the library function and not the function under
        // test, which has the same name.
        if (c.setup_dir)
            std::filesystem::create_directories(tmp.file(c.setup_dir));
        if (c.setup_file)
            write_file(tmp.file(c.setup_file), "x");
        // The path mixes the host's slashes with the stored backslashes, so the walk has to honour
        // both as separators.
        CreateCall call{tmp.path + "/" + c.name, c.type, c.m, c.y};
        RunResult r = run_in_child(call_create_directories, &call, c.answer);
        std::string expected = c.output;
        size_t at = expected.find("%P");
        // Rows that print no path have no marker, and replace would throw if it were given npos as
        // a position.
        if (at != std::string::npos)
            expected.replace(at, 2, call.path);
        EXPECT_EQ(r.out, expected);
        // The child returns normally even when create_directories reports 1, so a refusal shows in
        // the brackets and not in the exit code.
        EXPECT_EQ(r.code, 0);
        for (const std::string &d : c.made)
            EXPECT_TRUE(is_directory(tmp.file(d))) << d;
        for (const std::string &d : c.absent)
            EXPECT_FALSE(file_exists_on_disk(tmp.file(d))) << d;
    }
}

TEST(OutputCreateDirectories, QuitEndsTheRun)
{
    TempDir tmp;
    CreateCall call{tmp.path + "/A/B.TXT", 0, false, false};
    RunResult r = run_in_child(call_create_directories, &call, "q\n");
    // No bracketed number follows the question: the process ends inside create_directories, before
    // the caller can print a result.
    EXPECT_EQ(r.out, call.path + ", Create this directory? ");
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(file_exists_on_disk(tmp.file("A")));
}

TEST(OutputCreateDirectories, FailedMakeNamesTheDirectory)
{
    // A dangling link reads as absent, and nothing can be made in its place.
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("A").c_str(), 0777), 0);
    ASSERT_EQ(symlink("nowhere", tmp.file("A/B").c_str()), 0);
    // The make switch suppresses the question. The walk stops at the first level it cannot make,
    // so the message names A/B instead of the whole path, and C is never tried.
    CreateCall call{tmp.path + "/A/B/C/D.TXT", 0, true, false};
    RunResult r = run_in_child(call_create_directories, &call, "");
    EXPECT_EQ(r.out, "Can't make directory " + tmp.path + "/A/B\n[1]");
    EXPECT_FALSE(is_directory(tmp.file("A/B/C")));
}

// The directories of one run are looked at once per directory, and looked at again after a
// new run starts or a target that may stand in their place is overwritten.
void create_in_sequence(void *arg)
{
    const std::string &top = *static_cast<const std::string *>(arg);
    reset_run_state();
    long_names_in_use = true;
    // With overwrite on, the later check of L is expected to return 0 without a question that
    // would use up an answer.
    options.overwrite = true;
    // The call is an argument of con_printf and therefore finishes first, so a question or an
    // error message appears before the name and its result.
    auto create = [&](const char *name) {
        con_printf("%s:[%d] ", name, create_directories((top + "/" + name).c_str(), 0));
    };
    create("L\\X\\ONE.TXT"); // asks, makes R/X through the link L
    create("L\\X\\TWO.TXT"); // known: nothing asked, nothing looked at
    // The directory is removed behind the program's back. If the known directory were not
    // forgotten next, the third call would take it as present and ask nothing.
    rmdir((top + "/R/X").c_str());
    forget_known_directory(); // as a new run does
    create("L\\X\\THREE.TXT"); // asks again
    // The link gives way to a file (an entry named L replaces it): the directory below it
    // is gone, and the overwrite check forgets it.
    unlink((top + "/L").c_str());
    write_file(top + "/L", "x");
    con_printf("L:[%d] ", check_existing_target((top + "/L").c_str()));
    // L is now a plain file, so X cannot be made below it and the result is 1. A remembered L\X
    // would have given 0.
    create("L\\X\\FOUR.TXT");
}

TEST(OutputCreateDirectories, KnownDirectoryIsForgottenWhenItMayBeGone)
{
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("R").c_str(), 0777), 0);
    ASSERT_EQ(symlink("R", tmp.file("L").c_str()), 0);
    // Two answers are enough because only the first and the third call ask; one question more or
    // less would change the captured text.
    RunResult r = run_in_child(create_in_sequence, &tmp.path, "y\ny\n");
    const std::string top = tmp.path + "/";
    EXPECT_EQ(r.out, top + "L\\X\\ONE.TXT, Create this directory? L\\X\\ONE.TXT:[0] " +
                         "L\\X\\TWO.TXT:[0] " + top +
                         "L\\X\\THREE.TXT, Create this directory? L\\X\\THREE.TXT:[0] " +
                         "L:[0] Can't make directory " + top + "L\\X\\FOUR.TXT\n" +
                         "L\\X\\FOUR.TXT:[1] ");
    EXPECT_EQ(r.code, 0);
    // The third call made this directory again through the link. Unlinking L afterwards removes
    // the link alone and leaves R and its contents.
    EXPECT_TRUE(is_directory(tmp.file("R/X")));
}

} // namespace
