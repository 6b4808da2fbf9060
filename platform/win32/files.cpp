// The DOS file services on Windows, classic and long-name forms alike: the attributes are the
// file system's own (the same bits as DOS), time stamps are packed local DOS times converted
// with the time-zone rules of their date, and nothing is ever changed through a link.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include "common/format.h"

enum {
    ATTR_REPORTED = 0x37, // read-only, hidden, system, directory, archive
    LFN_ACCESS_MASK = 0x003,
    LFN_CREATE_IF_ABSENT = 0x100,
    LFN_TRUNCATE_IF_PRESENT = 0x200,
    LFN_OPEN_IF_PRESENT = 0x400,
};

static DWORD attributes_of(const char *dos_path)
{
    wchar_t path[WIN_PATH_SIZE];
    return win_path(dos_path, path) == 0 ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

int dos_get_attributes(const char *dos_path)
{
    DWORD a = attributes_of(dos_path);
    return a == INVALID_FILE_ATTRIBUTES ? -1 : (int)(a & ATTR_REPORTED);
}

int dos_set_attributes(const char *dos_path, uint16_t attributes)
{
    wchar_t path[WIN_PATH_SIZE];
    if (win_path(dos_path, path) != 0)
        return -1;
    DWORD now = GetFileAttributesW(path);
    // A link is replaced or left alone, never changed through.
    if (now == INVALID_FILE_ATTRIBUTES || (now & FILE_ATTRIBUTE_REPARSE_POINT))
        return -1;
    DWORD wanted = attributes & DOS_ATTR_RESTORED;
    return SetFileAttributesW(path, wanted ? wanted : FILE_ATTRIBUTE_NORMAL) ? 0 : -1;
}

int dos_make_directory(const char *dos_path)
{
    wchar_t path[WIN_PATH_SIZE];
    return win_path(dos_path, path) == 0 && CreateDirectoryW(path, nullptr) ? 0 : -1;
}

int dos_rename(const char *old_path, const char *new_path)
{
    wchar_t from[WIN_PATH_SIZE], to[WIN_PATH_SIZE];
    // As on DOS, an existing name is never replaced (a change of letter case is no other name).
    if (win_path(old_path, from) != 0 || win_path(new_path, to) != 0)
        return -1;
    return MoveFileW(from, to) ? 0 : -1;
}

int dos_delete(const char *dos_path)
{
    wchar_t path[WIN_PATH_SIZE];
    return win_path(dos_path, path) == 0 && DeleteFileW(path) ? 0 : -1;
}

// Windows has no host of its own beside the DOS and Windows ones: UNIX-host entries stay
// foreign (7-bit names, no permission bits).
int plat_names_have_case(void)
{
    return 0;
}

int plat_own_host_os(void)
{
    return -1;
}

int plat_set_permissions(const char *, unsigned)
{
    return -1;
}

int plat_set_permissions(const char *, FileStream *, unsigned)
{
    return -1;
}

// ---- time stamps ------------------------------------------------------------------------

enum { FIRST_STAMP = 0x00210000u, LAST_STAMP = 0xFF9FBF7Du }; // 1980-01-01, 2107-12-31 23:59:58

static uint32_t pack_time(const FILETIME *utc)
{
    SYSTEMTIME u, local;
    FILETIME lft;
    WORD date, tod;
    if (!FileTimeToSystemTime(utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local))
        return FIRST_STAMP;
    if (local.wYear < 1980)
        return FIRST_STAMP;
    if (local.wYear > 2107)
        return LAST_STAMP;
    if (!SystemTimeToFileTime(&local, &lft) || !FileTimeToDosDateTime(&lft, &date, &tod))
        return FIRST_STAMP;
    return (uint32_t)date << 16 | tod;
}

static int unpack_time(uint32_t stamp, FILETIME *utc)
{
    FILETIME lft;
    SYSTEMTIME local, u;
    if (!DosDateTimeToFileTime((WORD)(stamp >> 16), (WORD)stamp, &lft) ||
        !FileTimeToSystemTime(&lft, &local) ||
        !TzSpecificLocalTimeToSystemTime(nullptr, &local, &u) || !SystemTimeToFileTime(&u, utc))
        return -1;
    return 0;
}

int dos_get_file_time(int handle, uint32_t *stamp)
{
    FILETIME written;
    if (!stamp || !GetFileTime(win_handle(handle), nullptr, nullptr, &written))
        return -1;
    *stamp = pack_time(&written);
    return 0;
}

enum { TIME_CREATED, TIME_ACCESSED, TIME_WRITTEN };

// Sets one of the three times through the handle and leaves the others alone.
static int set_handle_time(int handle, uint32_t stamp, int which)
{
    FILETIME t;
    if (unpack_time(stamp, &t) != 0)
        return -1;
    return SetFileTime(win_handle(handle), which == TIME_CREATED ? &t : nullptr,
                       which == TIME_ACCESSED ? &t : nullptr, which == TIME_WRITTEN ? &t : nullptr)
               ? 0
               : -1;
}

int dos_set_file_time(int handle, uint32_t stamp)
{
    return set_handle_time(handle, stamp, TIME_WRITTEN);
}

int lfn_set_access_time(int handle, uint32_t stamp)
{
    return set_handle_time(handle, stamp, TIME_ACCESSED);
}

int lfn_set_creation_time(int handle, uint32_t stamp)
{
    return set_handle_time(handle, stamp, TIME_CREATED);
}

// ---- long-name forms ----------------------------------------------------------------------

// The forms that only forward to the classic ones are in platform/hosted/long_names.cpp.

int lfn_create(const char *dos_path, unsigned open_flags)
{
    wchar_t path[WIN_PATH_SIZE];
    if (win_path(dos_path, path) != 0)
        return -1;
    static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    if ((open_flags & LFN_ACCESS_MASK) > 2)
        return -1;
    bool create = open_flags & LFN_CREATE_IF_ABSENT;
    bool truncate = open_flags & LFN_TRUNCATE_IF_PRESENT;
    bool open = open_flags & LFN_OPEN_IF_PRESENT;
    DWORD disposition;
    if (truncate)
        disposition = create ? CREATE_ALWAYS : TRUNCATE_EXISTING;
    else if (open)
        disposition = create ? OPEN_ALWAYS : OPEN_EXISTING;
    else if (create)
        disposition = CREATE_NEW;
    else
        return -1;
    HANDLE h =
        CreateFileW(path, access[open_flags & LFN_ACCESS_MASK], FILE_SHARE_READ, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return win_int(h);
}

void lfn_close_handle(int handle)
{
    if (handle != -1)
        CloseHandle(win_handle(handle));
}
