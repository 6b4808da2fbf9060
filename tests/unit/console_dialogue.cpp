// Line input of the console dialogue: what a text-mode console stream hands over.
#include "console/dialogue.h"
#include "platform/platform.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Reads one line with the given limit and prints it with its carriage returns made visible.
void read_one_line(void *arg)
{
    int limit = *(int *)arg;
    char buf[600];
    int n = input_line(buf, limit);
    std::string shown;
    for (int i = 0; i < n; i++)
        shown += buf[i] == '\r' ? std::string("<CR>") : std::string(1, buf[i]);
    con_printf("%d:%s", n, shown.c_str());
}

TEST(DialogueInput, CarriageReturnsOfALine)
{
    const std::string a38(38, 'a'), a39(39, 'a');
    const struct {
        const char *what;
        std::string input;
        int limit;
        std::string shown;
    } cases[] = {
        {"CR LF is one line end", "yes\r\n", 40, "3:yes"},
        {"a CR alone stays", "a\rb\n", 40, "3:a<CR>b"},
        {"of two CRs the second belongs to the line end", "ab\r\r\n", 40, "3:ab<CR>"},
        {"a CR at the end of the input stays", "ab\r", 40, "3:ab<CR>"},
        {"CR LF behind a full buffer", a39 + "\r\n", 40, "39:" + a39},
        // The CR is the last character kept, but a dropped character stands between it and
        // the line feed: it is no line end and stays.
        {"CR kept before dropped characters", a38 + "\rxyz\n", 40, "39:" + a38 + "<CR>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int limit = c.limit;
        RunResult r = run_in_child(read_one_line, &limit, c.input);
        EXPECT_EQ(r.out, c.shown);
        EXPECT_EQ(r.code, 0);
    }
}

} // namespace
