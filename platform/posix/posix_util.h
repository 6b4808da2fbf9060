// Helpers shared by the POSIX files of the platform layer.
#ifndef KOV_PLATFORM_POSIX_POSIX_UTIL_H
#define KOV_PLATFORM_POSIX_POSIX_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

// Writes all n bytes to fd, resuming after EINTR and short writes; 0, or -1 on an error.
// Uses write(2) only, so it may run inside a signal handler.
int posix_write_all(int fd, const void *data, size_t n);

// Sets the DOS attributes (bits of 0x27) of the open file fd, whose status is st; 0 or -1.
int posix_set_attributes(int fd, const struct stat *st, uint16_t attributes);

// Gives the open file fd, whose status is st, an entry's permission bits; 0 or -1.
int posix_set_permissions(int fd, const struct stat *st, unsigned mode);
// The same through an output stream's descriptor.
struct FileStream;
int fs_set_permissions(FileStream *f, unsigned mode);

// The process's file mode mask and whether it runs as root: read once, as nothing in the run
// changes them.
mode_t posix_umask(void);
int posix_is_root(void);

// True when changing the file would change another name's file too: a file (not a
// directory) with more than one hard link.
inline int posix_is_shared(const struct stat *st)
{
    return !S_ISDIR(st->st_mode) && st->st_nlink > 1;
}

// True when the file is open for reading in a stream of this run (it is never written).
int posix_is_open_for_reading(dev_t dev, ino_t ino);

// Whether the n bytes at a and b are the same. A word at a time: the small C library compares
// byte by byte, and every output compares its path a few times.
int posix_same_bytes(const char *a, const char *b, size_t n);

// 1 when path (length bytes) is the one that the last attribute lookup found missing (a name
// that may still be a dangling link); forgets it either way.
int posix_known_missing(const char *path, size_t length);

// Makes every directory that this run made count as one it found: something else (a program
// the run starts) may have put names in them, or a change of directory gave their relative
// paths to others. Also at the start of a run. Forgets the outputs' directory too.
void posix_forget_made_directories(void);
// Closes the directory that new outputs are made in (it is opened again for the next one).
void posix_forget_output_directory(void);

// Writes out the console text held back (standard output that is no terminal). Safe inside
// a signal handler.
void posix_flush_console(void);

// The monotonic clock in nanoseconds; coarse: to the clock tick (milliseconds), cheaper.
long long posix_now_nanoseconds(int coarse);

// Removes every output temporary not yet put in place. Safe inside a signal handler.
void posix_remove_temporaries(void);

#endif
