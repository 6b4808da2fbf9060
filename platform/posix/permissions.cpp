// UNIX-host entries on a UNIX host: their access mode is the file's permission bits.
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

#include "common/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HOST_PATH_SIZE = 1024 };

int plat_own_host_os(void)
{
    return KOV_HOST_UNIX;
}

int posix_set_permissions(int fd, const struct stat *st, unsigned mode)
{
    mode_t bits = (mode_t)(mode & 0777);
    if (!posix_is_root())
        bits &= ~posix_umask();
    // A directory's owner keeps its way in, as for a read-only DOS directory: the entries
    // behind it still have to be written there.
    if (S_ISDIR(st->st_mode))
        bits |= S_IRWXU;
    if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode))
        return -1;
    // A new file most often has the bits already.
    return (st->st_mode & 07777) == bits || fchmod(fd, bits) == 0 ? 0 : -1;
}

int plat_set_permissions(const char *dos_path, FileStream *f, unsigned mode)
{
    if (f)
        return fs_set_permissions(f, mode);
    char path[HOST_PATH_SIZE];
    if (!dos_path || plat_host_path(dos_path, path, sizeof path) != 0)
        return -1;
    // Through a descriptor, so that a link put in its place is never followed.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int result = posix_is_shared(&st) || posix_is_open_for_reading(st.st_dev, st.st_ino)
                     ? -1
                     : posix_set_permissions(fd, &st, mode);
    close(fd);
    return result;
}
