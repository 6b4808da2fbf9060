// Letter case as the stub knows it: only the ASCII letters a to z fold onto A to Z.
#ifndef KOV_COMMON_TEXT_H
#define KOV_COMMON_TEXT_H

#include <stddef.h>
#include <stdint.h>

// The upper-case letter for a to z; any other character as it is.
char ascii_upper(char c);
// Compares at most n characters ignoring case; stops at the first difference, so neither text
// is read past its end. 1 when they are alike.
int same_prefix_ignoring_case(const char *a, const char *b, size_t n);
// Compares two whole texts ignoring case; 1 when they are alike.
int same_text_ignoring_case(const char *a, const char *b);
// A DOS version written "major.minor" (the hosts' KOVSFX_DOS_VERSION), packed as service 30h
// reports it; `fallback` when the text is absent or not of that form.
uint16_t parse_dos_version(const char *text, uint16_t fallback);
// A stored name (or a path made from one) as the console shows it: every control character
// (below 0x20, and 0x7F) replaced by '?', so that a name can neither hide a line nor move the
// cursor. The name itself when it has none; else one of two buffers used in turn, so that
// two names can go into one message.
const char *shown_name(const char *name);

#endif
