// The console dialogue: the Yes/No/Quit question, line input, comments, polls and pauses.
#include "console/dialogue.h"

#include "common/state.h"
#include "common/text.h"
#include "platform/platform.h"
#include "startup/fatal.h"

#include <string.h>

static int stdin_ended;

int input_ended(void)
{
    return stdin_ended;
}

void forget_input_end(void)
{
    stdin_ended = 0;
}

void upper_case_text(char *text)
{
    for (; *text; text++)
        *text = ascii_upper(*text);
}

int input_line(char *buf, int limit)
{
    if (con_stdin_is_raw())
        fatal_error("Can't accept input in RAW mode.  Try /y switch.");
    int n = 0, c, read_any = 0, cr_last = 0;
    while ((c = con_getchar()) >= 0) {
        read_any = 1;
        if (c == '\n')
            break;
        // Set only while the character read last is a carriage return that was kept.
        cr_last = 0;
        if (n < limit - 1) {
            buf[n++] = (char)c;
            cr_last = c == '\r';
        }
    }
    // The console stream is in text mode: a carriage return right before the line feed is
    // part of the line end; any other one is a character of the line.
    if (c == '\n' && cr_last)
        n--;
    if (c < 0 && !read_any)
        stdin_ended = 1;
    buf[n] = 0;
    return n;
}

static int is_prefix_of(const char *answer, size_t n, const char *word)
{
    return n <= strlen(word) && memcmp(answer, word, n) == 0;
}

int ask_yes_no_quit(void)
{
    char answer[40];
    for (;;) {
        input_line(answer, sizeof answer);
        // An ended input can never give an answer: it counts as Quit.
        if (stdin_ended)
            plat_exit(1);
        const char *rest = answer;
        while (*rest == ' ')
            rest++;
        size_t n = strlen(rest);
        if (n >= 1) {
            upper_case_text((char *)rest);
            if (is_prefix_of(rest, n, "NO"))
                return 0;
            if (is_prefix_of(rest, n, "YES"))
                return 1;
            if (is_prefix_of(rest, n, "QUIT"))
                plat_exit(1);
        }
        con_printf("Yes, No, or Quit? ");
    }
}

void print_comment(const char *text)
{
    char chunk[256];
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            c = '?';
        chunk[n++] = (char)c;
        if (n == sizeof chunk - 1) {
            chunk[n] = 0;
            con_printf("%s", chunk);
            n = 0;
        }
    }
    chunk[n] = 0;
    if (n)
        con_printf("%s", chunk);
}

int poll_keyboard(void)
{
    return con_key_waiting();
}

void pause_seconds(unsigned seconds)
{
    plat_sleep_seconds(seconds);
}
