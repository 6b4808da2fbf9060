// The memory and string functions that the stub and GCC itself call. Built with
// -fno-builtin -fno-tree-loop-distribute-patterns, so that no loop here becomes a call to
// itself. All pointers are offsets in the data segment (DS = ES).
#include <string.h>

extern "C" {

void *memcpy(void *dst, const void *src, size_t n)
{
    void *d = dst;
    // The instruction changes both pointers and the count, so they are read-write operands and d
    // stands in for dst, which is still to be returned.
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    // With dst at or below src, an upward copy reads each byte before it is overwritten.
    if ((const char *)dst <= (const char *)src)
        return memcpy(dst, src, n);
    char *d = (char *)dst + n - 1;
    const char *s = (const char *)src + n - 1;
    // Runs downward from the last byte: 4 bytes from offset 10 to 12 start with 13 to 15. The cld
    // restores the upward direction that memcpy and memset need.
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    void *d = dst;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (; n; n--, x++, y++)
        if (*x != *y)
            return *x - *y;
    return 0;
}

void *memchr(const void *s, int c, size_t n)
{
    for (const unsigned char *p = (const unsigned char *)s; n; n--, p++)
        if (*p == (unsigned char)c)
            return (void *)p;
    return nullptr;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

char *strchr(const char *s, int c)
{
    for (;; s++) {
        // Testing for c before the end lets a search for 0 return the terminator.
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return nullptr;
    }
}

int strcmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    // Unsigned, so that bytes from 80h up sort after ASCII.
    return (unsigned char)*a - (unsigned char)*b;
}

char *strcpy(char *dst, const char *src)
{
    return (char *)memcpy(dst, src, strlen(src) + 1);
}

char *strncpy(char *dst, const char *src, size_t n)
{
    size_t len = 0;
    while (len < n && src[len])
        len++;
    memcpy(dst, src, len);
    memset(dst + len, 0, n - len);
    return dst;
}

char *strpbrk(const char *s, const char *accept)
{
    // Stopping at the NUL matters, since strchr would find it in accept.
    for (; *s; s++)
        if (strchr(accept, *s))
            return (char *)s;
    return nullptr;
}
}
