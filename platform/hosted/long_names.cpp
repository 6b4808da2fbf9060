// The long-name forms on the hosted platforms (the host and Windows): every volume keeps long
// names, and the classic calls already take them, so the long forms are those calls. Opening
// and time stamps differ between the two and stay in their own layers.
#include "platform/platform.h"

#include <string.h>

int lfn_volume_supports_long_names(const char *root)
{
    return root ? 1 : 0;
}

int lfn_get_attributes(const char *dos_path)
{
    return dos_get_attributes(dos_path);
}

int lfn_set_attributes(const char *dos_path, uint16_t attributes)
{
    return dos_set_attributes(dos_path, attributes);
}

int lfn_make_directory(const char *dos_path)
{
    return dos_make_directory(dos_path);
}

int lfn_rename(const char *old_path, const char *new_path)
{
    return dos_rename(old_path, new_path);
}

int lfn_delete(const char *dos_path)
{
    return dos_delete(dos_path);
}

// The stub opens every file under its long name: a short alias would name another file once
// the new one is moved into place.
int lfn_short_path_name(const char *dos_path, char *buf, int size)
{
    if (!dos_path || !buf || size < 80)
        return 0;
    int n = (int)strlen(dos_path);
    if (n >= size)
        return 0;
    memcpy(buf, dos_path, (size_t)n + 1);
    return n;
}
