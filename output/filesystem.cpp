// The file-system layer. Every operation has a classic form (the plain DOS services) and a
// long-name form (the 71xxh family); long_names_in_use picks one on each call. Nothing here
// prints: results alone tell the caller what happened.
#include "output/filesystem.h"

#include "common/format.h"
#include "common/state.h"
#include "platform/platform.h"

#include <string.h>

enum {
    OPEN_BUFFER_SIZE = 260, // working buffer of open_file, terminating zero included
    SHORT_NAME_MIN = 80,    // smallest buffer the short-name service is trusted with
    LONG_CREATE_FLAGS = 0x302,
    ACCESS_WRITE = 2,
};

void detect_long_names(void)
{
    uint16_t version = plat_dos_version();
    unsigned major = version & 0xFF;
    unsigned minor = version >> 8;
    // 6.3 (minor 3 in binary) is refused outright, whatever the volume says.
    if (major == 6 && minor == 3) {
        long_names_in_use = false;
        return;
    }
    long_names_in_use = volume_supports_long_names("C:\\") != 0;
}

int volume_supports_long_names(const char *root)
{
    return lfn_volume_supports_long_names(root) ? 1 : 0;
}

int file_attributes(const char *path, int action, uint16_t attributes)
{
    if (long_names_in_use) {
        if (action == 0)
            return lfn_get_attributes(path);
        return lfn_set_attributes(path, attributes) == 0 ? 0 : -1;
    }
    if (action == 0)
        return dos_get_attributes(path);
    // The classic set gives back CX, which the service leaves holding the attributes.
    return dos_set_attributes(path, attributes) == 0 ? attributes : -1;
}

int check_access(const char *path, int mode)
{
    int attributes = file_attributes(path, 0, 0);
    if (attributes == -1)
        return -1;
    if ((mode & ACCESS_WRITE) && (attributes & DOS_ATTR_READONLY))
        return -1;
    return 0;
}

int file_exists(const char *path)
{
    return check_access(path, 0) == 0 ? 1 : 0;
}

int create_long_file(const char *path, unsigned open_flags)
{
    return lfn_create(path, open_flags);
}

int short_path_name(const char *path, char *buf, int size)
{
    if (size < SHORT_NAME_MIN)
        return 0;
    return lfn_short_path_name(path, buf, size);
}

FileStream *open_file(const char *path, const char *mode)
{
    char work[OPEN_BUFFER_SIZE];
    // A path that does not fit would open some other, truncated name.
    size_t length = strlen(path);
    if (length >= sizeof work)
        return nullptr;
    memcpy(work, path, length + 1);

    if (!long_names_in_use)
        return fs_open(work, mode);

    // A new file is made under its long name first, so that it has a short alias to open
    // (not where an output is written beside its name: nothing may appear under it early).
    if ((strchr(mode, 'a') || strchr(mode, 'w')) && !fs_output_replaces_target() &&
        check_access(work, 0) != 0) {
        int handle = create_long_file(work, LONG_CREATE_FLAGS);
        if (handle == -1)
            return nullptr;
        lfn_close_handle(handle);
    }

    char alias[OPEN_BUFFER_SIZE];
    return fs_open(short_path_name(work, alias, sizeof alias) > 0 ? alias : work, mode);
}

int make_directory(const char *path)
{
    int result = long_names_in_use ? lfn_make_directory(path) : dos_make_directory(path);
    return result == 0 ? 0 : -1;
}

int rename_file(const char *old_path, const char *new_path)
{
    int result =
        long_names_in_use ? lfn_rename(old_path, new_path) : dos_rename(old_path, new_path);
    return result == 0 ? 0 : -1;
}

int remove_file(const char *path)
{
    int result = long_names_in_use ? lfn_delete(path) : dos_delete(path);
    return result == 0 ? 0 : -1;
}

uint32_t get_file_time(const char *path)
{
    FileStream *f = open_file(path, "rb");
    if (!f)
        return 0;
    uint32_t stamp = 0;
    if (dos_get_file_time(fs_handle(f), &stamp) != 0)
        stamp = 0;
    fs_close(f);
    return stamp;
}

int set_time_stamp(const char *path, FileStream *f, uint32_t stamp, int which)
{
    FileStream *opened = f ? nullptr : open_file(path, "rb+");
    if (!f && !opened)
        return -1;
    int handle = fs_handle(f ? f : opened);
    int result;
    if (which == STAMP_MODIFIED)
        result = dos_set_file_time(handle, stamp);
    else if (which == STAMP_CREATED)
        result = lfn_set_creation_time(handle, stamp);
    else
        result = lfn_set_access_time(handle, stamp);
    if (opened)
        fs_close(opened);
    return result == 0 ? 0 : -1;
}

int set_modified_time(const char *path, uint32_t stamp)
{
    return set_time_stamp(path, nullptr, stamp, STAMP_MODIFIED);
}

int set_created_time(const char *path, uint32_t stamp)
{
    return set_time_stamp(path, nullptr, stamp, STAMP_CREATED);
}

int set_accessed_time(const char *path, uint32_t stamp)
{
    return set_time_stamp(path, nullptr, stamp, STAMP_ACCESSED);
}

int set_file_attributes(const char *path, FileStream *f, uint16_t attributes)
{
    attributes &= DOS_ATTR_RESTORED;
    if (f)
        return fs_set_attributes(f, attributes);
    return file_attributes(path, 1, attributes) == -1 ? -1 : 0;
}
