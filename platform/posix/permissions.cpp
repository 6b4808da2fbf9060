// UNIX-host entries on a UNIX host: their access mode is the file's permission bits.
#include "platform/platform.h"

#include "common/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HOST_PATH_SIZE = 1024 };

int plat_own_host_os(void)
{
    return KOV_HOST_UNIX;
}

int plat_set_permissions(const char *dos_path, unsigned mode)
{
    char path[HOST_PATH_SIZE];
    struct stat st;
    if (!dos_path || plat_host_path(dos_path, path, sizeof path) != 0 || lstat(path, &st) != 0)
        return -1;
    mode_t bits = (mode_t)(mode & 0777);
    if (geteuid() != 0) {
        mode_t mask = umask(022); // read by setting it; the stub has one thread
        umask(mask);
        bits &= ~mask;
    }
    // A directory's owner keeps its way in, as for a read-only DOS directory: the entries
    // behind it still have to be written there.
    if (S_ISDIR(st.st_mode))
        bits |= S_IRWXU;
    else if (!S_ISREG(st.st_mode))
        return -1;
    return fchmodat(AT_FDCWD, path, bits, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}
