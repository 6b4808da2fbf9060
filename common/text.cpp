/*
 * Compares text without regard to ASCII case, parses a DOS version and makes names printable, all
 * without using the locale.
 */
#include "common/text.h"

#include "common/state.h"

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

int same_prefix_ignoring_case(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return 0;
        // Both texts end here, since the characters were just found alike.
        if (!a[i])
            return 1;
    }
    return 1;
}

int same_text_ignoring_case(const char *a, const char *b)
{
    // The largest size_t serves as no limit, so only a difference or the common end stops the
    // comparison.
    return same_prefix_ignoring_case(a, b, (size_t)-1);
}

// Digits up to the first other character; -1 when there is none or the number passes 255.
static int small_number(const char **text)
{
    const char *p = *text;
    int v = 0;
    if (*p < '0' || *p > '9')
        return -1;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits cannot overflow v; *text moves only on
        // success.
        if (v > 255)
            return -1;
    }
    *text = p;
    return v;
}

uint16_t parse_dos_version(const char *text, uint16_t fallback)
{
    if (!text)
        return fallback;
    int major = small_number(&text);
    if (major < 0 || *text != '.')
        return fallback;
    text++;
    int minor = small_number(&text);
    if (minor < 0 || *text)
        return fallback;
    // The major number goes into the low byte: "6.22" gives 6 | 22 << 8 = 0x1606.
    return (uint16_t)(major | minor << 8);
}

static bool is_control(char c)
{
    return (unsigned char)c < 0x20 || c == 0x7F;
}

const char *shown_name(const char *name)
{
    static char shown[2][PATH_SIZE];
    static int next;
    const char *p = name;
    while (*p && !is_control(*p))
        p++;
    if (!*p)
        return name;
    char *out = shown[next];
    // The buffers alternate, so a third altered name overwrites the first. Only copied names are
    // cut to PATH_SIZE - 1 characters.
    next ^= 1;
    size_t i = 0;
    for (; name[i] && i < PATH_SIZE - 1; i++)
        out[i] = is_control(name[i]) ? '?' : name[i];
    out[i] = 0;
    return out;
}
