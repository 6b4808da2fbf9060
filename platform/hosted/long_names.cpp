// The long-name forms on the hosted platforms (the host and Windows): every volume keeps long
// names, and the classic calls already take them, so the long forms are those calls. Opening,
// short names and time stamps differ between the two and stay in their own layers.
#include "platform/platform.h"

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
