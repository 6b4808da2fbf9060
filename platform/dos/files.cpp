// The DOS file services: the classic ones and the long-file-name family (71xxh, 5705h and
// 5707h). Each is one dos_call; the result says whether the service took it.
#include "platform/dos/dos.h"
#include "platform/platform.h"

#include <string.h>

// A service on one path in DS:DX; 0 or -1.
static int path_service(unsigned service, const char *path, DosRegs *r)
{
    r->dx = near_offset(path);
    return dos_service(service, r) ? -1 : 0;
}

// 4300h and 7143h (BL = 0): the attribute word comes back in CX; or -1.
static int attributes_of(unsigned service, const char *path)
{
    DosRegs r{};
    return path_service(service, path, &r) ? -1 : r.cx;
}

int dos_get_attributes(const char *dos_path)
{
    return attributes_of(0x4300, dos_path);
}

// A service on one path in DS:DX that gives nothing back but the carry; 0 or -1.
static int path_request(unsigned service, const char *path, unsigned bx, unsigned cx)
{
    return dos_request(service, bx, (uint32_t)cx << 16 | near_offset(path)) < 0 ? -1 : 0;
}

int dos_set_attributes(const char *dos_path, uint16_t attributes)
{
    return path_request(0x4301, dos_path, 0, attributes);
}

int dos_make_directory(const char *dos_path)
{
    return path_request(0x3900, dos_path, 0, 0);
}

// Rename: DS:DX the old name, ES:DI the new one.
static int rename_service(unsigned service, const char *old_path, const char *new_path)
{
    DosRegs r{};
    r.di = near_offset(new_path);
    return path_service(service, old_path, &r);
}

int dos_rename(const char *old_path, const char *new_path)
{
    return rename_service(0x5600, old_path, new_path);
}

int dos_delete(const char *dos_path)
{
    return path_request(0x4100, dos_path, 0, 0);
}

// DOS has no host of its own beside the native ones: UNIX-host entries stay foreign.
int plat_names_have_case(void)
{
    return 0;
}

int plat_own_host_os(void)
{
    return -1;
}

int plat_set_permissions(const char *, FileStream *, unsigned)
{
    return -1;
}

// A date-time service on a handle: time word in CX, date word in DX.
static int time_service(unsigned service, int handle, uint32_t *stamp)
{
    DosRegs r{};
    r.bx = (uint16_t)handle;
    r.cx = (uint16_t)*stamp;
    r.dx = (uint16_t)(*stamp >> 16);
    if (handle < 0 || dos_service(service, &r))
        return -1;
    *stamp = (uint32_t)r.dx << 16 | r.cx;
    return 0;
}

int dos_get_file_time(int handle, uint32_t *stamp)
{
    *stamp = 0;
    return time_service(0x5700, handle, stamp);
}

int dos_set_file_time(int handle, uint32_t stamp)
{
    return time_service(0x5701, handle, &stamp);
}

int lfn_volume_supports_long_names(const char *root)
{
    char file_system[40];
    DosRegs r{};
    r.di = near_offset(file_system);
    r.cx = sizeof file_system;
    // A DOS without the service leaves BX alone (zero) or sets the carry.
    if (path_service(0x71A0, root, &r) != 0)
        return 0;
    return (r.bx & 0x4000) ? 1 : 0;
}

int lfn_get_attributes(const char *dos_path)
{
    return attributes_of(0x7143, dos_path);
}

int lfn_set_attributes(const char *dos_path, uint16_t attributes)
{
    return path_request(0x7143, dos_path, 1, attributes);
}

int lfn_create(const char *dos_path, unsigned open_flags)
{
    DosRegs r{};
    r.bx = (uint16_t)(open_flags & 3);
    r.dx = (uint16_t)((open_flags & 0x100 ? 0x10 : 0) | (open_flags & 0x200 ? 0x02 : 0) |
                      (open_flags & 0x400 ? 0x01 : 0));
    r.si = near_offset(dos_path);
    return dos_service(0x716C, &r) ? -1 : r.ax;
}

int dos_close(uint16_t handle)
{
    return dos_request(0x3E00, handle, 0) < 0 ? -1 : 0;
}

void lfn_close_handle(int handle)
{
    dos_close((uint16_t)handle);
}

int lfn_short_path_name(const char *dos_path, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    DosRegs r{};
    r.cx = 1; // CL = 1: the short form; CH = 0
    r.si = near_offset(dos_path);
    r.di = near_offset(buf);
    if (dos_service(0x7160, &r))
        return 0;
    size_t n = strlen(buf);
    return n < (size_t)size ? (int)n : 0;
}

int lfn_make_directory(const char *dos_path)
{
    return path_request(0x7139, dos_path, 0, 0);
}

int lfn_rename(const char *old_path, const char *new_path)
{
    return rename_service(0x7156, old_path, new_path);
}

int lfn_delete(const char *dos_path)
{
    // Search attributes in CL, must-match attributes (CH) none; SI = 0: no wildcards.
    return path_request(0x7141, dos_path, 0, 0x25);
}

int lfn_set_access_time(int handle, uint32_t stamp)
{
    return time_service(0x5705, handle, &stamp);
}

int lfn_set_creation_time(int handle, uint32_t stamp)
{
    return time_service(0x5707, handle, &stamp);
}
