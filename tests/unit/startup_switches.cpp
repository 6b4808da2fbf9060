// The switch parser: which words set which flags, texts taken from switch words, the
// switch-character rule, the target directory and the file arguments.
#include "common/state.h"
#include "startup/switches.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

// Letters of the flags that are set, in the order of the switch table.
std::string set_flags()
{
    const struct {
        char letter;
        bool Options::*flag;
    } table[] = {
        {'e', &Options::cmd_extract},
        {'l', &Options::cmd_list},
        {'t', &Options::cmd_test},
        {'v', &Options::cmd_verbose_list},
        {'x', &Options::cmd_extract_paths},
        {'a', &Options::raw_comments},
        {'b', &Options::ask_directory},
        {'c', &Options::skip_time_check},
        {'d', &Options::display_program},
        {'f', &Options::freshen},
        {'g', &Options::unscramble},
        {'i', &Options::no_indicator},
        {'j', &Options::process_win95},
        {'k', &Options::long_messages},
        {'m', &Options::make_directories},
        {'n', &Options::new_only},
        {'o', &Options::overwrite},
        {'p', &Options::match_paths},
        {'s', &Options::skip_checks},
        {'u', &Options::update},
        {'w', &Options::no_extract_question},
        {'y', &Options::assume_yes},
        {'z', &Options::switch_z},
        {'*', &Options::quiet_console},
        {'?', &Options::help},
        {'!', &Options::run_command},
        {'+', &Options::force_long_names},
    };
    std::string s;
    for (const auto &t : table)
        if (options.*t.flag)
            s += t.letter;
    return s;
}

struct Parsed {
    std::string flags, password, command, target;
    std::vector<std::string> files;
};

// The words stay alive for the parse, as argument words do for a run.
Parsed parse(std::vector<std::string> words)
{
    reset_run_state();
    for (std::string &w : words)
        classify_argument(&w[0]);
    Parsed p{set_flags(), options.garble_password, options.command_text, target_directory, {}};
    for (int i = 0; i < options.file_argument_count; i++)
        p.files.push_back(options.file_arguments[i]);
    return p;
}

TEST(Switches, WordsToFlags)
{
    const struct {
        std::vector<std::string> words;
        const char *flags;
    } cases[] = {
        {{"-xy"}, "xy"},      {{"-XY"}, "xy"},
        {{"/e", "/L"}, "el"}, {{"-abcfijkmnopsuwz"}, "abcfijkmnopsuwz"},
        {{"-h"}, "?"},        {{"-?"}, "?"},
        {{"-+"}, "+"},        {{"-"}, ""},          // only the switch character: nothing
        {{"-yg"}, "gy"},                            // g at the end: no password
        {{"-*"}, ""},                               // * without d is dropped at the end of its word
        {{"-*", "-d"}, "d"},                        // ... also when d follows in a later word
        {{"-d*"}, "d*"},                            // d in the same word keeps it
        {{"-*d"}, "d*"},      {{"-d", "-*"}, "d*"}, // d in an earlier word keeps it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0]);
        EXPECT_EQ(parse(c.words).flags, c.flags);
    }
}

TEST(Switches, PasswordAndCommandTakeTheRestOfTheWord)
{
    Parsed g = parse({"-xgSecret-ky"});
    EXPECT_EQ(g.flags, "xg");
    EXPECT_EQ(g.password, "Secret-ky");

    Parsed c = parse({"-y!echo hi -x"});
    EXPECT_EQ(c.flags, "y!");
    EXPECT_EQ(c.command, "echo hi -x");

    Parsed bare = parse({"-!"});
    EXPECT_EQ(bare.flags, "!");
    EXPECT_EQ(bare.command, "");
}

TEST(Switches, SwitchCharacterAndEndOfSwitches)
{
    // After a first "/" switch, a word beginning with "-" is an argument.
    Parsed slash = parse({"/y", "-x"});
    EXPECT_EQ(slash.flags, "y");
    EXPECT_EQ(slash.files, std::vector<std::string>{"-x"});

    // "--" ends the switches.
    Parsed end = parse({"-y", "--", "-x", "/t"});
    EXPECT_EQ(end.flags, "y");
    EXPECT_EQ(end.files, (std::vector<std::string>{"-x", "/t"}));
}

TEST(Switches, TargetDirectoryAndFiles)
{
    const struct {
        std::vector<std::string> words;
        const char *target;
        std::vector<std::string> files;
    } cases[] = {
        {{"OUT\\", "A.TXT"}, "OUT\\", {"A.TXT"}},
        {{"out/", "b/"}, "out/", {"b/"}}, // only the first can be the directory
        {{"C:"}, "C:", {}},
        {{"A.TXT", "OUT\\"}, "", {"A.TXT", "OUT\\"}}, // a file before it makes it a file
        {{"DIR\\  "}, "DIR\\  ", {}},                 // trailing blanks do not count
        {{"   ", "B.TXT"}, "", {"B.TXT"}},            // a word of blanks is ignored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0]);
        Parsed p = parse(c.words);
        EXPECT_EQ(p.target, c.target);
        EXPECT_EQ(p.files, c.files);
    }
}

TEST(Switches, BuiltInLineWithATabIsABadSwitch)
{
    RunResult r = run_in_child(
        [](void *) {
            reset_run_state();
            parse_builtin_command_line("))-y\tz\n");
        },
        nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Bad switch or command: \t\n\n"), std::string::npos) << r.out;
}

TEST(Switches, BuiltInCommandLineTakesWords)
{
    reset_run_state();
    const char *rest = parse_builtin_command_line("))-y  -gpw  out\\ one.txt two.txt\nShown\n");
    EXPECT_STREQ(rest, "Shown\n");
    EXPECT_TRUE(options.assume_yes);
    EXPECT_TRUE(options.unscramble);
    EXPECT_STREQ(options.garble_password, "pw");
    EXPECT_STREQ(target_directory, "out\\");
    ASSERT_EQ(options.file_argument_count, 2);
    EXPECT_STREQ(options.file_arguments[1], "two.txt");

    reset_run_state();
    EXPECT_STREQ(parse_builtin_command_line("no line\n"), "no line\n");
}

TEST(Switches, SixtyFiveFileArgumentsAreTooMany)
{
    RunResult r = run_in_child(
        [](void *) {
            reset_run_state();
            static char word[] = "A.TXT";
            for (int i = 0; i < 65; i++)
                classify_argument(word);
        },
        nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\nToo many arguments\n"), std::string::npos);
}

} // namespace
