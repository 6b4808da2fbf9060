// DOS paths on the host, the own path, the version, drives and directories.
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

#include "common/text.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int plat_host_path(const char *dos_path, char *buf, int size)
{
    if (!dos_path || !buf || size <= 0)
        return -1;
    const char *rest = dos_path;
    int n = 0;
    if (is_ascii_letter(dos_path[0]) && dos_path[1] == ':') {
        char name[] = "KOVSFX_DRIVE_X";
        char letter = dos_path[0];
        if (letter >= 'a')
            letter = (char)(letter - 'a' + 'A');
        name[sizeof name - 2] = letter;
        rest = dos_path + 2;
        const char *dir = getenv(name);
        if (dir && dir[0]) { // an empty value names no directory, as if unset
            size_t len = strlen(dir);
            // Exactly one separator between the directory and the rest.
            while (len > 1 && dir[len - 1] == '/')
                len--;
            if (len >= (size_t)size)
                return -1;
            memcpy(buf, dir, len);
            n = (int)len;
            while (*rest == '\\' || *rest == '/')
                rest++;
            if (*rest && buf[n - 1] != '/') {
                if (n + 1 >= size)
                    return -1;
                buf[n++] = '/';
            }
        }
    }
    // The C library's string calls go a word at a time; a loop here would go a byte.
    size_t length = strlen(rest);
    if ((size_t)n + length >= (size_t)size)
        return -1;
    char *out = buf + n, *end = out + length;
    memcpy(out, rest, length + 1);
    while ((out = (char *)memchr(out, '\\', (size_t)(end - out))) != nullptr)
        *out++ = '/';
    return 0;
}

void plat_arguments(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
}

// A host path takes every name below the target for what it is.
const char *plat_unsafe_name_reason(const char *target_directory, const char *name)
{
    (void)target_directory;
    (void)name;
    return nullptr;
}

// Names and comments stay the bytes they were stored as.
void plat_stored_text(char *text, int size, unsigned host_os)
{
    (void)text;
    (void)size;
    (void)host_os;
}

uint16_t plat_dos_version(void)
{
    return parse_dos_version(getenv("KOVSFX_DOS_VERSION"), 7 | 10 << 8);
}

static int copy_limited(const char *text, char *buf, int size)
{
    int n = (int)strlen(text);
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, text, (size_t)n);
    buf[n] = 0;
    return n;
}

int plat_own_path(const char *argv0, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    if (argv0 && strchr(argv0, '/'))
        return copy_limited(argv0, buf, size);
    ssize_t got = readlink("/proc/self/exe", buf, (size_t)(size - 1));
    if (got > 0) {
        buf[got] = 0;
        return (int)got;
    }
    return copy_limited("KOVSFX.EXE", buf, size);
}

int plat_get_current_directory(char *buf, int size)
{
    return buf && size > 0 && getcwd(buf, (size_t)size) ? 0 : -1;
}

int plat_set_drive(int drive)
{
    if (drive < 0 || drive >= 26)
        return -1;
    char name[] = "KOVSFX_DRIVE_X";
    name[sizeof name - 2] = (char)('A' + drive);
    const char *dir = getenv(name);
    if (!dir || !dir[0])
        return 0;
    posix_forget_made_directories(); // their relative paths name others now
    return chdir(dir) == 0 ? 0 : -1;
}

int plat_change_directory(const char *dos_path)
{
    char path[1024];
    if (plat_host_path(dos_path, path, (int)sizeof path) != 0)
        return -1;
    // "C:" with no directory for the drive names the current directory.
    if (!path[0])
        return 0;
    posix_forget_made_directories();
    return chdir(path) == 0 ? 0 : -1;
}

int plat_names_have_case(void)
{
    return 1;
}
