// The string and memory functions of the MS-DOS build (platform/dos/runtime.cpp).
#ifndef KOV_DOS_STRING_H
#define KOV_DOS_STRING_H

#include <stddef.h>

extern "C" {
// Copies upward, which memmove relies on when dst lies below src.
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
char *strchr(const char *s, int c);
int strcmp(const char *a, const char *b);
char *strcpy(char *dst, const char *src);
// Zero-fills what is left of the n bytes; a src of n or more characters leaves dst without a
// terminator.
char *strncpy(char *dst, const char *src, size_t n);
char *strpbrk(const char *s, const char *accept);
}

#endif
