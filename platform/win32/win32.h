// What the pieces of the Windows layer share. The rest of the stub keeps its texts in UTF-8
// (command line, stored names once converted, typed answers); the layer turns them into
// UTF-16 for every call of the wide-character API, and back.
#ifndef KOV_PLATFORM_WIN32_WIN32_H
#define KOV_PLATFORM_WIN32_WIN32_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

enum { WIN_PATH_SIZE = 1024 }; // in UTF-16 units, terminating zero included

// UTF-8 to UTF-16 into a buffer of `size` units; 0, or -1 when it does not fit.
int win_wide(const char *text, wchar_t *out, int size);
// UTF-16 to UTF-8 into a buffer of `size` bytes, cut at a character boundary when it does not
// fit; returns the length.
int win_narrow(const wchar_t *text, char *out, int size);
// A DOS path of the stub as a wide Windows path; 0, or -1.
int win_path(const char *dos_path, wchar_t *out);

// Handles travel through the layer's int-typed interface: Windows keeps them in 32 bits.
static inline HANDLE win_handle(int handle)
{
    return (HANDLE)(intptr_t)handle;
}
static inline int win_int(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? -1 : (int)(intptr_t)handle;
}

// Looks a variable up in the environment; its value as UTF-16, or null when it is unset,
// empty or does not fit.
const wchar_t *win_env(const wchar_t *name, wchar_t *buf, int size);

// Called by the entry point with the program's start-up facts.
void win_console_startup(void);

#endif
