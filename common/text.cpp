#include "common/text.h"

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

int same_prefix_ignoring_case(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return 0;
        if (!a[i])
            return 1;
    }
    return 1;
}

int same_text_ignoring_case(const char *a, const char *b)
{
    return same_prefix_ignoring_case(a, b, (size_t)-1);
}
