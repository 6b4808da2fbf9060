// DOS paths on the host, the own path, the version, drives and directories.
#include "platform/platform.h"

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
    for (; *rest; rest++) {
        if (n + 1 >= size)
            return -1;
        buf[n++] = *rest == '\\' ? '/' : *rest;
    }
    buf[n] = 0;
    return 0;
}

uint16_t plat_dos_version(void)
{
    unsigned major = 7, minor = 10;
    const char *v = getenv("KOVSFX_DOS_VERSION");
    if (v && *v >= '0' && *v <= '9') {
        char *end;
        unsigned long a = strtoul(v, &end, 10);
        if (*end == '.' && end[1] >= '0' && end[1] <= '9') {
            unsigned long b = strtoul(end + 1, &end, 10);
            if (*end == 0 && a <= 255 && b <= 255) {
                major = (unsigned)a;
                minor = (unsigned)b;
            }
        }
    }
    return (uint16_t)(major | (minor << 8));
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
    return chdir(path) == 0 ? 0 : -1;
}

void *plat_alloc(size_t size)
{
    return malloc(size);
}

void plat_free(void *block)
{
    free(block);
}
