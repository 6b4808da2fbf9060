// Stored names reach the console with their control characters replaced: a name can hide no
// line and move no cursor in a listing, a test, an extraction or a question.
#include "tests/e2e/output_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

TEST(ConsoleNames, ControlCharactersOfNamesAreShownAsQuestionMarks)
{
    const std::string cr_name = "EVIL\rOK.TXT", esc_name = "A\x1b[2JB.TXT", del_name = "C\x7f.TXT";
    TempDir dir;
    write_sfx(dir, {stored_entry(cr_name, "1"), stored_entry(esc_name, "2"),
                    stored_entry(del_name, "3")});
    // The name already on disk (newer than the entry), so that extraction without -y asks.
    write_file(dir.file(cr_name), "old");
    const std::string cr_shown = "EVIL?OK.TXT", esc_shown = "A?[2JB.TXT", del_shown = "C?.TXT";

    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {"test",
         {"-t", "-i"},
         "",
         sfx_prologue() + "Testing " + cr_shown + ", OK   \n" + "Testing " + esc_shown +
             ", OK   \n" + "Testing " + del_shown + ", OK   \n" + files_line(3)},
        {"extraction with a question",
         {"-i"},
         "y\nn\n",
         sfx_prologue() + "\nContinue extraction? " + pad12(cr_shown) +
             " is same or newer, Overwrite? " + "Skipped " + cr_shown + "\n" + "Extracting " +
             esc_shown + ", OK   \n" + "Extracting " + del_shown + ", OK   \n" + files_line(2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions opts;
        opts.input = c.input;
        RunResult r = run_sfx(dir, "x.sfx", c.args, opts);
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(read_file(dir.file(cr_name)), "old");
    EXPECT_EQ(read_file(dir.file(esc_name)), "2"); // on disk the name is the stored one

    RunResult list = run_sfx(dir, "x.sfx", {"-l"});
    for (const std::string &shown : {cr_shown, esc_shown, del_shown})
        EXPECT_NE(list.out.find("\n" + pad12(shown) + " "), std::string::npos) << shown;
    for (char c : list.out)
        EXPECT_TRUE(c == '\n' || ((unsigned char)c >= 0x20 && c != 0x7f)) << (int)c;
}

} // namespace
