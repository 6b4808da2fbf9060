// The services that every platform gives through its others.
#include "platform/platform.h"

#include <string.h>

// Formatted console output, the same on every platform: the text goes out in small pieces
// through con_write_bytes, which gives it the platform's line ends.
enum { FORMAT_PIECE = 128 };

static char piece[FORMAT_PIECE];
static unsigned piece_len;

static void flush_piece(void)
{
    if (piece_len)
        con_write_bytes(piece, piece_len);
    piece_len = 0;
}

static void out_char(char c)
{
    // A piece ends before a UTF-8 sequence, not inside one: a console may convert each apart.
    bool lead = ((unsigned char)c & 0xC0) != 0x80;
    if (piece_len == FORMAT_PIECE || (piece_len >= FORMAT_PIECE - 4 && lead))
        flush_piece();
    piece[piece_len++] = c;
}

static void out_repeat(char c, int n)
{
    while (n-- > 0)
        out_char(c);
}

// One field: its text (already without sign), an optional sign, padding to width.
static void out_field(const char *text, int len, char sign, int width, bool left, bool zero)
{
    int pad = width - len - (sign ? 1 : 0);
    if (!left && !zero)
        out_repeat(' ', pad);
    if (sign)
        out_char(sign);
    if (!left && zero)
        out_repeat('0', pad);
    for (int i = 0; i < len; i++)
        out_char(text[i]);
    if (left)
        out_repeat(' ', pad);
}

// Formats %s %c %d %u %x %X, each also with 'l' (32-bit values passed as long), with the flags
// '-' and '0', a width and a precision.
void con_vprintf(const char *fmt, va_list ap)
{
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            out_char(*fmt);
            continue;
        }
        bool left = false, zero = false;
        for (;; fmt++) {
            if (fmt[1] == '-')
                left = true;
            else if (fmt[1] == '0')
                zero = true;
            else
                break;
        }
        int width = 0, precision = -1;
        while (fmt[1] >= '0' && fmt[1] <= '9')
            width = width * 10 + (*++fmt - '0');
        if (fmt[1] == '.') {
            fmt++;
            precision = 0;
            while (fmt[1] >= '0' && fmt[1] <= '9')
                precision = precision * 10 + (*++fmt - '0');
        }
        bool is_long = fmt[1] == 'l';
        if (is_long)
            fmt++;
        char conv = *++fmt;
        char digits[12];
        if (conv == 's') {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            int len = (int)strlen(s);
            if (precision >= 0 && len > precision)
                len = precision;
            out_field(s, len, 0, width, left, false);
        } else if (conv == 'c') {
            digits[0] = (char)va_arg(ap, int);
            out_field(digits, 1, 0, width, left, false);
        } else if (conv == 'd' || conv == 'u' || conv == 'x' || conv == 'X') {
            // A long may be wider than 32 bits; its value is a 32-bit one.
            uint32_t v = is_long ? (uint32_t)va_arg(ap, unsigned long) : va_arg(ap, unsigned);
            char sign = 0;
            if (conv == 'd' && (int32_t)v < 0) {
                sign = '-';
                v = 0u - v;
            }
            unsigned base = conv == 'x' || conv == 'X' ? 16 : 10;
            const char *hex = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            int n = sizeof digits;
            do {
                digits[--n] = hex[v % base];
                v /= base;
            } while (v);
            int min_digits = precision < 0 ? 1 : precision;
            while ((int)sizeof digits - n < min_digits && n > 0)
                digits[--n] = '0';
            // A precision turns the '0' flag off, as in C.
            out_field(digits + n, (int)sizeof digits - n, sign, width, left, zero && precision < 0);
        } else if (conv == '%') {
            out_char('%');
        } else if (!conv) {
            break;
        }
    }
    flush_piece();
}

void con_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    con_vprintf(fmt, ap);
    va_end(ap);
}
