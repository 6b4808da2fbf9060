// The console on Windows: output written at once with CR LF line ends, through WriteConsoleW
// when standard output is a console and as UTF-8 bytes when it is redirected; input a line at
// a time from a console, a byte at a time from a file or pipe.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <string.h>

enum { CONSOLE_LINE = 1024, INPUT_LINE = 512 };

static HANDLE saved_stdout = INVALID_HANDLE_VALUE;
static HANDLE null_output = INVALID_HANDLE_VALUE;
// Set when standard input was missing at start-up: it cannot be queried, so it counts as raw.
static int stdin_missing;

void win_console_startup(void)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    stdin_missing = in == nullptr || in == INVALID_HANDLE_VALUE;
}

static bool is_console(HANDLE h, DWORD *mode)
{
    DWORD m;
    if (!mode)
        mode = &m;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, mode);
}

// Writes n bytes of UTF-8 as they are: a console takes UTF-16.
static void put_bytes(HANDLE h, const char *text, int n, bool console)
{
    if (n <= 0)
        return;
    if (console) {
        wchar_t wide[CONSOLE_LINE * 2];
        int w = MultiByteToWideChar(CP_UTF8, 0, text, n, wide, CONSOLE_LINE * 2);
        DWORD done;
        if (w > 0)
            WriteConsoleW(h, wide, (DWORD)w, &done, nullptr);
        return;
    }
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(h, text, (DWORD)n, &done, nullptr) || done == 0)
            return; // console write errors are ignored
        text += done;
        n -= (int)done;
    }
}

// Safe on the break handler's thread: no heap, no locks.
static void write_text(const char *text, size_t n)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE)
        return;
    bool console = is_console(h, nullptr);
    char piece[CONSOLE_LINE];
    int len = 0;
    for (size_t i = 0; i < n; i++) {
        // Room for CR LF, and a console piece never ends inside a UTF-8 sequence.
        bool lead = ((unsigned char)text[i] & 0xC0) != 0x80;
        if (len >= (int)sizeof piece - 8 && lead) {
            put_bytes(h, piece, len, console);
            len = 0;
        }
        if (text[i] == '\n')
            piece[len++] = '\r';
        piece[len++] = text[i];
    }
    put_bytes(h, piece, len, console);
}

void con_write_bytes(const char *text, size_t n)
{
    write_text(text, n);
}

void con_write(const char *text)
{
    if (text)
        write_text(text, strlen(text));
}

// A line typed at the console, as UTF-8, handed out byte by byte.
static char typed[INPUT_LINE * 3];
static int typed_len, typed_pos;

int con_getchar(void)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE)
        return -1;
    if (!is_console(in, nullptr)) {
        unsigned char c;
        DWORD got = 0;
        return ReadFile(in, &c, 1, &got, nullptr) && got == 1 ? c : -1;
    }
    if (typed_pos == typed_len) {
        wchar_t wide[INPUT_LINE];
        DWORD got = 0;
        // A break during the wait ends the input.
        if (!ReadConsoleW(in, wide, INPUT_LINE - 1, &got, nullptr) || got == 0)
            return -1;
        typed_len =
            WideCharToMultiByte(CP_UTF8, 0, wide, (int)got, typed, sizeof typed, nullptr, nullptr);
        typed_pos = 0;
        if (typed_len <= 0) {
            typed_len = 0;
            return -1;
        }
    }
    return (unsigned char)typed[typed_pos++];
}

int con_stdin_is_raw(void)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (stdin_missing || !in || in == INVALID_HANDLE_VALUE)
        return 1;
    DWORD mode;
    if (!is_console(in, &mode))
        return 0; // a file, a pipe or the null device: cooked
    return (mode & ENABLE_LINE_INPUT) ? 0 : 1;
}

int con_key_waiting(void)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(in, nullptr))
        return 0;
    INPUT_RECORD events[16];
    DWORD n = 0;
    if (!PeekConsoleInputW(in, events, 16, &n))
        return 0;
    for (DWORD i = 0; i < n; i++)
        if (events[i].EventType == KEY_EVENT && events[i].Event.KeyEvent.bKeyDown)
            return 1;
    return 0;
}

int con_redirect_to_null(void)
{
    if (null_output == INVALID_HANDLE_VALUE) {
        null_output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (null_output == INVALID_HANDLE_VALUE)
            return -1;
        saved_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    return SetStdHandle(STD_OUTPUT_HANDLE, null_output) ? 0 : -1;
}

void con_restore(void)
{
    if (null_output == INVALID_HANDLE_VALUE)
        return;
    SetStdHandle(STD_OUTPUT_HANDLE, saved_stdout);
    CloseHandle(null_output);
    null_output = INVALID_HANDLE_VALUE;
}
