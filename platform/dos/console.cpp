// The console of the MS-DOS build: console text on handle 1 with CR LF line ends, input
// from handle 0, the keyboard status and the redirection of standard output to NUL.
#include "platform/dos/dos.h"
#include "platform/platform.h"

#include <string.h>

enum { OUT_SIZE = 128, STDIN = 0, STDOUT = 1 };

static char out_buf[OUT_SIZE];
static unsigned out_len;

void con_flush(void)
{
    if (!out_len)
        return;
    dos_request(0x4000, STDOUT, (uint32_t)out_len << 16 | near_offset(out_buf));
    out_len = 0;
}

static void out_char(char c)
{
    if (out_len >= OUT_SIZE - 1)
        con_flush();
    if (c == '\n')
        out_buf[out_len++] = '\r';
    out_buf[out_len++] = c;
}

void con_write_bytes(const char *text, size_t n)
{
    while (n--)
        out_char(*text++);
    con_flush();
}

void con_write(const char *text)
{
    while (*text)
        out_char(*text++);
    con_flush();
}

int con_getchar(void)
{
    con_flush();
    unsigned char c;
    return dos_request(0x3F00, STDIN, 1ul << 16 | near_offset(&c)) == 1 ? c : -1;
}

int con_stdin_is_raw(void)
{
    DosRegs r{};
    r.bx = STDIN;
    if (dos_service(0x4400, &r))
        return 1;
    // Bit 7: a character device; bit 5: in raw (binary) mode.
    return (r.dx & 0x80) && (r.dx & 0x20);
}

int con_key_waiting(void)
{
    return (dos_query(0x0B00)->ax & 0xFF) != 0;
}

int con_redirect_to_null(void)
{
    con_flush();
    return dos_open_on_handle("NUL", 0x3D01, STDOUT);
}

void con_restore(void)
{
    con_flush();
    dos_open_on_handle("CON", 0x3D01, STDOUT);
}

void plat_sleep_seconds(unsigned seconds)
{
    // Hundredths of a second since midnight, from service 2Ch.
    auto now = []() -> uint32_t {
        const DosRegs *r = dos_query(0x2C00);
        return (((uint32_t)(r->cx >> 8) * 60 + (r->cx & 0xFF)) * 60 + (r->dx >> 8)) * 100 +
               (r->dx & 0xFF);
    };
    const uint32_t day = 24ul * 60 * 60 * 100;
    uint32_t start = now(), wanted = (uint32_t)seconds * 100;
    for (;;) {
        uint32_t t = now();
        uint32_t elapsed = t >= start ? t - start : t + day - start;
        if (elapsed >= wanted)
            break;
        // Gives the time slice away under a multitasker (a no-op elsewhere).
        __asm__ volatile("int $0x2F" : : "a"(0x1680) : "memory");
    }
}
