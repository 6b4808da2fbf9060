// Stored names that Windows would read as something else than a file below the target: a
// stream of a file, a device, a step up hidden by the trailing dots and blanks that Windows
// drops, or the short alias of an existing file or directory.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <string.h>

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

static char upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static bool same_word(const char *a, size_t n, const char *word)
{
    if (strlen(word) != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (upper(a[i]) != word[i])
            return false;
    return true;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 (also with the superscript digits),
// with any extension and blanks before it.
static bool is_device_name(const char *component, size_t n)
{
    size_t base = 0;
    while (base < n && component[base] != '.')
        base++;
    while (base > 0 && component[base - 1] == ' ')
        base--;
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices)
        if (same_word(component, base, device))
            return true;
    if (base < 4 || !(same_word(component, 3, "COM") || same_word(component, 3, "LPT")))
        return false;
    const char *digit = component + 3;
    if (base == 4)
        return digit[0] >= '1' && digit[0] <= '9';
    // U+00B9, U+00B2, U+00B3 in UTF-8.
    return base == 5 && (unsigned char)digit[0] == 0xC2 &&
           ((unsigned char)digit[1] == 0xB9 || (unsigned char)digit[1] == 0xB2 ||
            (unsigned char)digit[1] == 0xB3);
}

// True when the path names an existing entry whose own name is not the last component of the
// path ignoring case: the path reached it through its short alias (or a form Windows
// normalised).
static bool reaches_other_name(const char *path, const char *component, size_t n)
{
    wchar_t wide[WIN_PATH_SIZE], own[WIN_PATH_SIZE];
    if (win_path(path, wide) != 0)
        return false;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide, &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    char given[WIN_PATH_SIZE];
    if (n >= sizeof given)
        return true;
    memcpy(given, component, n);
    given[n] = 0;
    if (win_wide(given, own, WIN_PATH_SIZE) != 0)
        return true;
    return CompareStringOrdinal(found.cFileName, -1, own, -1, TRUE) != CSTR_EQUAL;
}

const char *plat_unsafe_name_reason(const char *target_directory, const char *name)
{
    char path[WIN_PATH_SIZE];
    size_t at = strlen(target_directory);
    if (at >= sizeof path)
        return nullptr; // too long to be written at all: the caller says so
    memcpy(path, target_directory, at);
    // "X:" in front is a drive, which the caller refuses.
    const char *component = name;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
        name[1] == ':')
        return nullptr;
    for (;;) {
        const char *end = component;
        while (*end && !is_separator(*end))
            end++;
        size_t n = (size_t)(end - component);
        size_t dots = 0, blanks = 0;
        for (size_t i = 0; i < n; i++) {
            if (component[i] == ':')
                return "Stream name refused, ";
            dots += component[i] == '.';
            blanks += component[i] == ' ';
        }
        if (n > 0 && dots + blanks == n && dots >= 2)
            return "Parent directory refused, ";
        if (n > 1 && (component[n - 1] == '.' || component[n - 1] == ' '))
            return "Trailing dot or blank refused, ";
        if (is_device_name(component, n))
            return "Device name refused, ";
        bool wildcard = memchr(component, '*', n) || memchr(component, '?', n);
        if (at + n + 1 >= sizeof path)
            return nullptr;
        memcpy(path + at, component, n);
        at += n;
        path[at] = 0;
        if (n > 0 && !wildcard && !(n == 1 && component[0] == '.') &&
            reaches_other_name(path, component, n))
            return "Short name alias refused, ";
        if (*end == 0)
            return nullptr;
        path[at++] = '\\';
        component = end + 1;
    }
}
