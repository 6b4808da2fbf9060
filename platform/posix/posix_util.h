// Helpers shared by the POSIX files of the platform layer.
#ifndef KOV_PLATFORM_POSIX_POSIX_UTIL_H
#define KOV_PLATFORM_POSIX_POSIX_UTIL_H

#include <stddef.h>

// Writes all n bytes to fd, resuming after EINTR and short writes; 0, or -1 on an error.
// Uses write(2) only, so it may run inside a signal handler.
int posix_write_all(int fd, const void *data, size_t n);

#endif
