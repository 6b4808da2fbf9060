// Buffered file streams over a descriptor. Not stdio: fs_abandon must be able to drop a
// stream from a signal handler (close and unlink only, nothing flushed, nothing freed).
//
// An output stream ("wb", "w") never writes into the name it is given: its data goes to a
// new file beside it that fs_close puts in place. Where nothing has the name, that file is
// unnamed (O_TMPFILE) and gets the name by a link, which fails if something took the name
// meanwhile; otherwise it is a hidden file, created exclusively, renamed over the name. So
// whatever the name held (a file, a link, a FIFO) is replaced, never written through, and an
// interrupted run leaves the old file as it was (an unnamed file goes with the process).
#include "platform/hosted/streams.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h> // rename
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum { STREAM_PATH_SIZE = 1024 };

// An output stream fills the blocks of the writer's ring instead of its buffer (ring == 1):
// a full block is queued and written in the background, and base counts the bytes queued.
struct FileStream {
    StreamBuffer io; // first: the shared stream calls reach it through the stream
    int fd;
    int ring; // 1 while io.buf is a ring block, -1 when the ring is not for this stream
    // Every open stream is on one list: the exit paths find pending temporaries there, and
    // an output may not replace a file that is open for reading.
    FileStream *next;
    int reading_file; // dev and ino name the file open for reading (or update)
    dev_t dev;
    ino_t ino;
    int is_output;                 // written under temporary, put in place as target
    int unnamed;                   // fd is an unnamed file, given the target's name at the close
    mode_t born_mode;              // the mode the unnamed file was made with; 0: ask fstat
    volatile int temporary_exists; // the temporary is there and ours to remove
    char temporary[STREAM_PATH_SIZE];
    char target[STREAM_PATH_SIZE];
};
static_assert(offsetof(FileStream, io) == 0, "the shared stream calls find the buffer first");

static FileStream *open_streams;

int posix_write_all(int fd, const void *data, size_t n)
{
    const char *p = (const char *)data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int stream_is_open(FileStream *f)
{
    return f->fd >= 0;
}

ptrdiff_t stream_read_raw(FileStream *f, void *buf, size_t n)
{
    for (;;) {
        ssize_t got = read(f->fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int stream_seek_raw(FileStream *f, int64_t at)
{
    return lseek(f->fd, (off_t)at, SEEK_SET) < 0 ? -1 : 0;
}

// Also what the ring still holds.
int stream_flush(FileStream *f)
{
    if (!f->io.writing || (f->io.len == 0 && f->ring != 1))
        return 0;
    int rc = f->ring == 1 ? writer_flush(f->fd, f->io.buf, f->io.len)
                          : posix_write_all(f->fd, f->io.buf, f->io.len);
    if (rc != 0) {
        // What was not written is lost either way; keep the position consistent with the
        // descriptor so that later calls do not write the same bytes again.
        f->io.failed = 1;
        off_t now = lseek(f->fd, 0, SEEK_CUR);
        if (now >= 0)
            f->io.base = now;
    } else {
        f->io.base += (off_t)f->io.len;
    }
    f->io.pos = f->io.len = 0;
    return rc;
}

// Queues the full ring block and takes the next one; -1 when an earlier block's write failed.
static int hand_off(FileStream *f)
{
    // A large output takes a while: what the console holds (its name) is shown first.
    posix_flush_console();
    writer_queue(f->fd, f->io.buf, f->io.len);
    f->io.base += (off_t)f->io.len;
    f->io.pos = f->io.len = 0;
    int failed;
    f->io.buf = writer_next_block(&failed);
    if (failed)
        f->io.failed = 1;
    return failed ? -1 : 0;
}

// A stream that only writes, into its own buffer, moves to the ring when it is free.
static void take_ring(FileStream *f)
{
    f->ring = -1;
    if (f->io.can_read || f->io.buf != f->io.own || writer_claim(f) != 0)
        return;
    int failed;
    f->io.buf = writer_next_block(&failed);
    f->io.size = WRITER_BLOCK_SIZE;
    f->ring = 1;
}

static void leave_ring(FileStream *f)
{
    if (f->ring != 1)
        return;
    writer_release(f);
    f->ring = -1;
    stream_use_buffer(&f->io, nullptr, 0);
}

static int start_writing(FileStream *f)
{
    if (stream_start_writing(f) != 0)
        return -1;
    if (f->ring == 0)
        take_ring(f);
    return 0;
}

// A file whose write bits are all clear carries the read-only attribute: never writable.
static int is_read_only_mode(mode_t mode)
{
    return S_ISREG(mode) && (mode & 0222) == 0;
}

static int is_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int posix_is_open_for_reading(dev_t dev, ino_t ino)
{
    for (FileStream *f = open_streams; f; f = f->next)
        if (f->reading_file && f->fd >= 0 && f->dev == dev && f->ino == ino)
            return 1;
    return 0;
}

static void unlink_stream(FileStream *f)
{
    for (FileStream **p = &open_streams; *p; p = &(*p)->next)
        if (*p == f) {
            *p = f->next;
            return;
        }
}

// Removes the temporary of an output that is not put in place. Only unlink: signal handlers
// call this too.
static void drop_temporary(FileStream *f)
{
    if (f->is_output && f->temporary_exists) {
        f->temporary_exists = 0;
        unlink(f->temporary);
    }
}

void posix_remove_temporaries(void)
{
    for (FileStream *f = open_streams; f; f = f->next)
        drop_temporary(f);
}

// The hidden temporary of a target: in the target's directory (so that the rename stays on
// one file system), ".kovsfx-" and eight hex digits, random where the host gives random
// bytes and different for every file of the run in any case.
static int temporary_name(const char *target, char *out, unsigned attempt)
{
    // Random bytes once per run; every name mixes them with a counter, so that the names
    // follow no pattern that another process could take in advance.
    static uint64_t seed;
    static unsigned counter;
    if (!seed && getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed)
        seed = (uint64_t)getpid() << 32 | (uint64_t)time(nullptr);
    const char *slash = strrchr(target, '/');
    int dir_length = slash ? (int)(slash - target) + 1 : 0;
    uint64_t x = seed + (uint64_t)(++counter + attempt) * 0x9E3779B97F4A7C15ull;
    x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ x >> 27) * 0x94D049BB133111EBull;
    unsigned v = (unsigned)(x ^ x >> 31);
    static const char prefix[] = ".kovsfx-";
    enum { PREFIX_LENGTH = sizeof prefix - 1, DIGITS = 8 };
    if (dir_length + PREFIX_LENGTH + DIGITS >= STREAM_PATH_SIZE)
        return -1;
    memcpy(out, target, (size_t)dir_length);
    memcpy(out + dir_length, prefix, PREFIX_LENGTH);
    char *p = out + dir_length + PREFIX_LENGTH;
    for (int i = DIGITS - 1; i >= 0; i--, v >>= 4)
        p[i] = "0123456789abcdef"[v & 0xF];
    p[DIGITS] = 0;
    return 0;
}

// The new file takes the place of a regular file: it keeps that file's permission bits and,
// where the owner may be given away (root), its owner, as writing the old file in place did.
static void keep_old_mode(int fd, const struct stat *old)
{
    if (fchmod(fd, old->st_mode & 0777) != 0) {
        // The umask's mode stays.
    }
}

// Links the unnamed file fd under path: by the descriptor alone where the process has the
// privilege for it (it saves a path walk), else through its /proc entry; 0, or -1 with errno
// (EEXIST when the name is taken).
static int link_unnamed(int fd, const char *path)
{
    static int by_descriptor = 1;
    if (by_descriptor) {
        if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return -1;
        by_descriptor = 0; // the privilege is missing (or the directory is gone)
    }
    char link[32];
    char *p = link + sizeof link;
    *--p = 0;
    do
        *--p = (char)('0' + fd % 10);
    while ((fd /= 10) > 0);
    p -= 14;
    memcpy(p, "/proc/self/fd/", 14);
    return linkat(AT_FDCWD, p, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Gives f a hidden temporary beside its target: a new file, or a name for its unnamed one
// (f->fd). Noted as ours before it exists, so that a signal at any moment finds it; a name
// that was taken already is not ours, and the note goes at once. 0, or -1.
static int make_temporary(FileStream *f)
{
    for (unsigned attempt = 0; attempt < 64; attempt++) {
        if (temporary_name(f->target, f->temporary, attempt) != 0)
            return -1;
        f->temporary_exists = 1;
        // openat: with the small C library, open would add a second call for O_CLOEXEC.
        if (f->fd >= 0
                ? link_unnamed(f->fd, f->temporary) == 0
                : (f->fd = openat(AT_FDCWD, f->temporary,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) >= 0)
            return 0;
        f->temporary_exists = 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The directory of the last unnamed output, kept open: the next one there is made through it
// without walking the path again. The file gets its name by path (fs_close), so one made in a
// directory that was moved away meanwhile never shows up there.
// All zero at the start (no initialiser: the static stub keeps it out of the file).
static struct {
    int known; // path holds a directory; fd is its descriptor, or -1 where it cannot be opened
    int fd;
    mode_t born_mode; // what a new file there gets (0666 less the umask), 0: unknown
    size_t length;
    char path[STREAM_PATH_SIZE];
} output_directory;

void posix_forget_output_directory(void)
{
    if (output_directory.known && output_directory.fd >= 0)
        close(output_directory.fd);
    output_directory.known = 0;
}

// Whether a new file in the directory gets the mode it is made with less the umask: on the
// common local file systems, unless a default ACL decides instead.
static int gives_plain_modes(int dir_fd)
{
    struct statfs fs;
    if (fstatfs(dir_fd, &fs) != 0)
        return 0;
    switch ((unsigned long)fs.f_type) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
        break;
    default:
        return 0;
    }
    return fgetxattr(dir_fd, "system.posix_acl_default", nullptr, 0) < 0 &&
           (errno == ENODATA || errno == ENOTSUP);
}

// An unnamed file in the directory f->temporary (a copy of its path), through the kept
// descriptor when it is that directory; the descriptor or -1. f->born_mode is set where the
// new file's mode is known.
static int open_unnamed(FileStream *f, size_t dir_length)
{
    auto &d = output_directory;
    if (!d.known || d.length != dir_length || !posix_same_bytes(d.path, f->temporary, dir_length)) {
        posix_forget_output_directory();
        memcpy(d.path, f->temporary, dir_length + 1);
        d.length = dir_length;
        d.known = 1;
        d.fd = openat(AT_FDCWD, d.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        d.born_mode = d.fd >= 0 && gives_plain_modes(d.fd) ? 0666 & ~posix_umask() : 0;
    }
    if (d.fd >= 0) {
        int fd = openat(d.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != ENOENT) {
            f->born_mode = fd >= 0 ? d.born_mode : 0;
            return fd;
        }
        posix_forget_output_directory(); // removed: the path may name another one now
    }
    return openat(AT_FDCWD, f->temporary, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Whether this run's outputs can be unnamed files: -1 until the first new output finds out.
// A file system without them, or a host without /proc, gives every output a hidden name.
static int unnamed_outputs = -1;

// Opens the output for a target path: a new file beside it (f->fd). Refused like the DOS
// open: a directory or a read-only file under the name; and never the file the run reads.
static int open_output(FileStream *f, const char *path)
{
    size_t length = strlen(path);
    if (length >= sizeof f->target)
        return -1;
    memcpy(f->target, path, length + 1);
    f->is_output = 1;
    struct stat old;
    int replaces = 0;
    // A name that the attribute lookup just found missing is not looked at again: should
    // anything have taken it since, the link at the close finds it and it is replaced.
    if (!posix_known_missing(path, length)) {
        replaces = lstat(path, &old) == 0;
        if (!replaces && errno != ENOENT)
            return -1;
        if (replaces && (S_ISDIR(old.st_mode) || is_read_only_mode(old.st_mode) ||
                         posix_is_open_for_reading(old.st_dev, old.st_ino)))
            return -1;
    }
    if (!replaces && unnamed_outputs != 0) {
        // An unnamed file in the target's directory.
        const char *slash = strrchr(path, '/');
        size_t dir_length = slash ? (size_t)(slash - path) + (slash == path) : 0;
        memcpy(f->temporary, dir_length ? path : ".", dir_length ? dir_length : 1);
        f->temporary[dir_length ? dir_length : 1] = 0;
        f->fd = open_unnamed(f, dir_length ? dir_length : 1);
        f->unnamed = f->fd >= 0;
        if (f->unnamed && unnamed_outputs < 0) {
            // The first one proves that such a file can take a name: this one takes a
            // hidden temporary's now and is renamed like one.
            f->unnamed = 0;
            unnamed_outputs = make_temporary(f) == 0;
            if (!unnamed_outputs) {
                close(f->fd);
                f->fd = -1;
                f->born_mode = 0;
            }
        }
        if (f->fd >= 0)
            return 0;
    }
    if (make_temporary(f) != 0)
        return -1;
    if (replaces && S_ISREG(old.st_mode))
        keep_old_mode(f->fd, &old);
    return 0;
}

// Opens a file that is read or updated. The open never waits (a FIFO answers at once, and a
// read of one then finds nothing); an update never follows a link and never touches the file
// the run reads, a read-only one or one with other names (hard links).
static int open_existing(FileStream *f, const char *path, int update)
{
    struct stat st;
    // Nor a file with other names: it is not opened for writing at all.
    if (update && (lstat(path, &st) != 0 || posix_is_shared(&st)))
        return -1;
    int flags = update ? O_RDWR | O_NOFOLLOW : O_RDONLY;
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || (update && (is_read_only_mode(st.st_mode) || posix_is_shared(&st) ||
                                           posix_is_open_for_reading(st.st_dev, st.st_ino)))) {
        close(fd);
        return -1;
    }
    f->reading_file = 1;
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    return fd;
}

// One closed record is kept for the next open: a file per entry would otherwise take and
// give back its ten kilobytes every time (a system call with the small C library).
static FileStream *spare_stream;

static FileStream *new_stream(void)
{
    FileStream *f = spare_stream;
    spare_stream = nullptr;
    return f ? f : (FileStream *)malloc(sizeof(FileStream));
}

static void give_back_stream(FileStream *f)
{
    if (spare_stream)
        free(f);
    else
        spare_stream = f;
}

FileStream *fs_open(const char *dos_path, const char *mode)
{
    char path[STREAM_PATH_SIZE];
    if (!dos_path || !mode || plat_host_path(dos_path, path, (int)sizeof path) != 0)
        return nullptr;
    // The common open first: an output.
    int writing = strcmp(mode, "wb") == 0 || strcmp(mode, "w") == 0;
    int reading = !writing && strcmp(mode, "rb") == 0;
    int updating = !writing && !reading && (strcmp(mode, "rb+") == 0 || strcmp(mode, "r+b") == 0);
    if (!reading && !updating && !writing)
        return nullptr;
    FileStream *f = new_stream();
    if (!f)
        return nullptr;
    stream_buffer_init(&f->io, !writing, !reading);
    f->fd = -1;
    f->ring = 0;
    f->reading_file = 0;
    f->is_output = 0;
    f->unnamed = 0;
    f->born_mode = 0;
    f->temporary_exists = 0;
    f->temporary[0] = f->target[0] = 0;
    // On the list before anything is created, so that every exit path finds it.
    f->next = open_streams;
    open_streams = f;
    int fd = writing ? (open_output(f, path) == 0 ? f->fd : -1) : open_existing(f, path, updating);
    if (fd >= 0 && !writing && is_directory(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        drop_temporary(f);
        unlink_stream(f);
        give_back_stream(f);
        return nullptr;
    }
    f->fd = fd;
    return f;
}

int fs_close(FileStream *f)
{
    if (!f)
        return -1;
    int rc = stream_flush(f);
    if (f->io.failed)
        rc = -1;
    leave_ring(f);
    // An unnamed file takes the name only when it is whole, and only a free one; a name taken
    // since the open is replaced through a temporary, as one that was there already.
    int linked = 0;
    if (f->unnamed && rc == 0) {
        linked = link_unnamed(f->fd, f->target) == 0;
        if (!linked && (errno != EEXIST || make_temporary(f) != 0))
            rc = -1;
    }
    if (f->fd >= 0 && close(f->fd) != 0) {
        rc = -1;
        if (linked)
            unlink(f->target);
    }
    f->fd = -1;
    if (f->is_output && f->temporary_exists) {
        // Only a whole file takes the target's name; the rename replaces whatever is there.
        if (rc == 0 && rename(f->temporary, f->target) == 0)
            f->temporary_exists = 0;
        else
            rc = -1;
        drop_temporary(f);
    }
    unlink_stream(f);
    give_back_stream(f);
    return rc;
}

void fs_abandon(FileStream *f)
{
    if (!f)
        return;
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
    f->unnamed = 0; // gone with its descriptor
    f->io.pos = f->io.len = 0;
    drop_temporary(f);
}

int fs_output_replaces_target(void)
{
    return 1;
}

// The status of a stream's file, as far as the attribute and permission calls need it: an
// unnamed output's mode is what it was made with until they change it.
static int stream_status(FileStream *f, int fd, struct stat *st)
{
    if (fd < 0)
        return -1;
    if (!f->born_mode)
        return fstat(fd, st);
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | f->born_mode;
    st->st_nlink = 1;
    f->born_mode = 0;
    return 0;
}

int fs_set_attributes(FileStream *f, uint16_t attributes)
{
    int fd = fs_handle(f);
    struct stat st;
    if (stream_status(f, fd, &st) != 0)
        return -1;
    return posix_set_attributes(fd, &st, attributes);
}

int fs_set_permissions(FileStream *f, unsigned mode)
{
    int fd = fs_handle(f);
    struct stat st;
    if (stream_status(f, fd, &st) != 0)
        return -1;
    return posix_set_permissions(fd, &st, mode);
}

void fs_set_buffer(FileStream *f, void *buf, size_t size)
{
    if (!f)
        return;
    // Whatever the old buffer holds is written out or given back to the file first.
    if (stream_settle(f) != 0)
        f->io.failed = 1;
    leave_ring(f);
    stream_use_buffer(&f->io, buf, size);
}

size_t fs_write(FileStream *f, const void *buf, size_t n)
{
    if (!f || f->fd < 0 || f->io.failed || start_writing(f) != 0)
        return 0;
    const unsigned char *in = (const unsigned char *)buf;
    if (f->ring == 1) {
        // Everything is copied: the caller's buffer (the decoder's window) is reused at once.
        for (size_t done = 0; done < n;) {
            size_t take = f->io.size - f->io.len < n - done ? f->io.size - f->io.len : n - done;
            memcpy(f->io.buf + f->io.len, in + done, take);
            f->io.len += take;
            f->io.pos = f->io.len;
            done += take;
            if (f->io.len == f->io.size && hand_off(f) != 0)
                return 0;
        }
        return n;
    }
    if (f->io.len + n <= f->io.size) {
        memcpy(f->io.buf + f->io.len, in, n);
        f->io.len += n;
        f->io.pos = f->io.len;
        return n;
    }
    if (stream_flush(f) != 0)
        return 0;
    if (n >= f->io.size) {
        if (posix_write_all(f->fd, in, n) != 0) {
            f->io.failed = 1;
            off_t now = lseek(f->fd, 0, SEEK_CUR);
            size_t written = now >= f->io.base ? (size_t)(now - f->io.base) : 0;
            if (now >= 0)
                f->io.base = now;
            return written < n ? written : n;
        }
        f->io.base += (off_t)n;
        return n;
    }
    memcpy(f->io.buf, in, n);
    f->io.len = f->io.pos = n;
    return n;
}

int stream_handle(FileStream *f)
{
    return f->fd;
}
