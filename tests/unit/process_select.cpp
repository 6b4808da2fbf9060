// Name selection: wildcard matching with the dot rules, directory parts, switch p and the
// selection list itself.
#include "archive/reader.h"
#include "common/state.h"
#include "platform/platform.h"
#include "process/select.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

// A pattern, a name and the result wildcard_match must give for them, 1 or 0.
struct MatchCase {
    const char *pattern, *name;
    int expected;
};

// A name without a dot is treated as if it ended in one: "README" fits "*.", "README." and
// "README.*", but not "README.?", which wants a character behind the dot. A star may run over
// dots, so "*.TXT" takes "A.B.TXT", yet the pattern must reach the end of the name. Doubling a
// star is not neutral: "A*" takes "A" and "A**" does not.
TEST(SelectWildcard, DotRulesAndWildcards)
{
    const MatchCase cases[] = {
        {"*.*", "README", 1},
        {"*.*", "A.TXT", 1},
        {"*.*", "", 1},
        {"*.", "README", 1},
        {"*.", "A.", 1},
        {"*.", "A.TXT", 0},
        {"*.", "A.B.", 0},
        {"*.TXT", "A.TXT", 1},
        {"*.TXT", "A.B.TXT", 1},
        {"*.TXT", "A.TXT.BAK", 0},
        {"*.TXT", "README", 0},
        {"*.TXT", "a.txt", 1},
        {"*.TX?", "A.TXT", 1},
        {"*.TX?", "A.TX", 0},
        {"README.*", "README", 1},
        {"README.", "README", 1},
        {"README.?", "README", 0},
        {"README.*", "README.TXT", 1},
        {"README.", "README.TXT", 0},
        {"?", "", 0},
        {"?", "A", 1},
        {"?", "AB", 0},
        {"", "", 1},
        {"", "A", 0},
        {"a*.txt", "ABC.TXT", 1},
        {"a*.txt", "abc.txt", 1},
        {"a*.txt", "BC.TXT", 0},
        {"A*", "A", 1},
        {"A**", "A", 0},
        {"A*?", "A", 0},
        {"A*?", "AB", 1},
        {"*B*", "ABC", 1},
        {"*X", "ABC", 0},
        {"\xE4.TXT", "\xC4.TXT", 0}, // only a to z fold
        {"\xE4.TXT", "\xE4.txt", 1},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.expected)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    // A null pattern or name counts as no match.
    EXPECT_EQ(wildcard_match(nullptr, "A"), 0);
    EXPECT_EQ(wildcard_match("*", nullptr), 0);
}

// Sets the current header to a native entry stored under `name`.
void set_entry(const char *name)
{
    // base_name points into header.entry_name and not at the argument, so the copy and the offset
    // must be made first, in this order.
    strcpy(header.entry_name, name);
    header.name_start = (int16_t)find_name_start(header.entry_name);
    header.base_name = header.entry_name + header.name_start;
}

// The patterns in the order they are added, the state of switch p, and the stored name they are
// tried on.
struct SelectCase {
    std::vector<const char *> patterns;
    bool match_paths;
    const char *entry;
    int expected; // position of the selecting pattern, or 0
};

// Each case runs in a child of its own, so no case sees the list or switches of another.
void select_in_child(void *arg)
{
    const SelectCase &c = *(const SelectCase *)arg;
    reset_run_state();
    options.match_paths = c.match_paths;
    for (const char *p : c.patterns)
        add_selection(p);
    set_entry(c.entry);
    // The position goes back to the parent as console text, which the test compares with the
    // expected number.
    con_printf("%d", entry_is_selected());
}

// Without p, a pattern that has no directory is tried on the base name, wherever the entry lies;
// with p it takes only entries that have no directory either. A pattern with a directory needs
// that same directory, ignoring case, so "DOCS\*.*" takes neither "DOCS\SUB\C.TXT" nor
// "XDOCS\A.TXT". A forward slash does not stand in for a backslash. Where several patterns fit,
// the first one's position is returned.
TEST(Selection, PatternsAgainstStoredNames)
{
    const SelectCase cases[] = {
        {{"*.*"}, false, "README", 1},
        {{"*.*"}, false, "DOCS\\A.TXT", 1},
        {{"*.*"}, true, "README", 1},
        {{"*.*"}, true, "DOCS\\A.TXT", 0},
        {{"*.TXT"}, false, "DOCS\\SUB\\A.TXT", 1},
        {{"*.TXT"}, true, "A.TXT", 1},
        {{"*.TXT"}, true, "DOCS\\A.TXT", 0},
        {{"DOCS\\*.*"}, false, "DOCS\\A.TXT", 1},
        {{"DOCS\\*.*"}, false, "docs\\b.txt", 1},
        {{"DOCS\\*.*"}, false, "DOCS\\SUB\\C.TXT", 0},
        {{"DOCS\\*.*"}, false, "A.TXT", 0},
        {{"DOCS\\*.*"}, false, "XDOCS\\A.TXT", 0},
        {{"DOCS\\*.*"}, true, "DOCS\\A.TXT", 1},
        {{"DOCS/*.TXT"}, false, "DOCS\\A.TXT", 0},
        {{"DOCS\\SUB\\*.TXT"}, false, "DOCS\\SUB\\C.TXT", 1},
        {{"DOCS\\A.TXT"}, false, "DOCS\\A.TXT.BAK", 0},
        {{"A*"}, false, "A", 1},
        {{"A**"}, false, "A", 0},
        {{"*.BAK", "*.TXT"}, false, "A.TXT", 2},
        {{"A.*", "*.TXT"}, false, "A.TXT", 1},
        {{"*.BAK", "DOCS\\*.*"}, false, "README", 0},
    };
    for (const SelectCase &c : cases) {
        RunResult r = run_in_child(select_in_child, (void *)&c);
        EXPECT_EQ(r.out, std::to_string(c.expected))
            << "entry " << c.entry << " first pattern " << c.patterns[0]
            << (c.match_paths ? " with p" : "");
        EXPECT_EQ(r.code, 0);
    }
}

// Adds five patterns of which four stay: "x.txt" falls together with "X.TXT", while the two bytes
// above 0x7F differ and are kept apart. The lookups then print positions 1 2 3 4, and 0 for what
// is not in the list.
void fold_duplicates(void *)
{
    reset_run_state();
    char work[32];
    const char *arguments[] = {"X.TXT", "x.txt", "Y.TXT", "\xE4.TXT", "\xC4.TXT"};
    for (const char *a : arguments) {
        strcpy(work, a); // the driver hands every argument over in the same work text
        add_selection(work);
    }
    // Overwrites the shared text after the adds. Had the list kept pointers to it, "garbage" would
    // now be found and "Y.TXT" would not.
    strcpy(work, "garbage");
    const char *lookups[] = {"x.Txt", "Y.TXT", "\xE4.TXT", "\xC4.TXT", "X.TX", "garbage"};
    for (const char *l : lookups)
        con_printf("%d ", find_selection(l));
    set_entry("y.txt");
    con_printf("| %d ", entry_is_selected());
    // After clearing, both the lookup and the entry check must give 0, so an empty list selects
    // nothing here.
    clear_selection();
    con_printf("| %d %d", find_selection("X.TXT"), entry_is_selected());
}

TEST(Selection, KeepsOneCopyPerPatternIgnoringCase)
{
    RunResult r = run_in_child(fold_duplicates, nullptr);
    EXPECT_EQ(r.out, "1 2 3 4 0 0 | 2 | 0 0");
    EXPECT_EQ(r.code, 0);
}

// The loop runs up to and including MAX_FILE_ARGUMENTS, which makes one pattern more than that.
// The names F00, F01 and so on differ, because equal ones would be folded and the list would not
// fill up.
void add_one_too_many(void *)
{
    reset_run_state();
    // Marks the banner as already shown, since the expected output holds the error message alone.
    banner_shown = true;
    char pattern[16];
    for (int i = 0; i <= MAX_FILE_ARGUMENTS; i++) {
        pattern[0] = 'F';
        pattern[1] = (char)('0' + i / 10);
        pattern[2] = (char)('0' + i % 10);
        pattern[3] = 0;
        add_selection(pattern);
    }
}

TEST(Selection, ListBeyondItsSizeIsOutOfMemory)
{
    RunResult r = run_in_child(add_one_too_many, nullptr);
    EXPECT_EQ(r.out, "\nOut of memory\n");
    EXPECT_EQ(r.code, 1);
}

} // namespace
