// Buffered file streams over a descriptor. Not stdio: fs_abandon must be able to drop a
// stream from a signal handler (close only, nothing flushed, nothing freed).
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { STREAM_BUFFER_SIZE = 8192 };

// One buffer serves both directions. While reading, buf[pos..len) is read-ahead and the
// descriptor stands at base + len. While writing, buf[0..len) is pending and the descriptor
// stands at base. Either way the stream's position is base + pos (pos == len when writing).
// An output stream fills the blocks of the writer's ring instead (ring == 1): a full block
// is queued and written in the background, and base counts the bytes queued.
struct FileStream {
    int fd;
    int can_read;
    int can_write;
    int writing;
    int failed; // a write or flush failed; fs_close then reports -1
    int ring;   // 1 while buf is a ring block, -1 when the ring is not for this stream
    unsigned char *buf;
    size_t size;
    size_t pos;
    size_t len;
    off_t base;
    unsigned char own[STREAM_BUFFER_SIZE];
};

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

static ssize_t read_some(int fd, void *buf, size_t n)
{
    for (;;) {
        ssize_t got = read(fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Writes out pending data, also what the ring still holds; the buffer is then empty and the
// stream stays in write state.
static int flush_pending(FileStream *f)
{
    if (!f->writing || (f->len == 0 && f->ring != 1))
        return 0;
    int rc =
        f->ring == 1 ? writer_flush(f->fd, f->buf, f->len) : posix_write_all(f->fd, f->buf, f->len);
    if (rc != 0) {
        // What was not written is lost either way; keep the position consistent with the
        // descriptor so that later calls do not write the same bytes again.
        f->failed = 1;
        off_t now = lseek(f->fd, 0, SEEK_CUR);
        if (now >= 0)
            f->base = now;
    } else {
        f->base += (off_t)f->len;
    }
    f->pos = f->len = 0;
    return rc;
}

// Leaves the current direction with an empty buffer and the descriptor at the position.
static int settle(FileStream *f)
{
    if (f->writing)
        return flush_pending(f);
    if (f->len != f->pos) {
        off_t at = f->base + (off_t)f->pos;
        if (lseek(f->fd, at, SEEK_SET) < 0)
            return -1;
        f->base = at;
    } else {
        f->base += (off_t)f->len;
    }
    f->pos = f->len = 0;
    return 0;
}

static int start_reading(FileStream *f)
{
    if (!f->can_read)
        return -1;
    if (f->writing) {
        if (flush_pending(f) != 0)
            return -1;
        f->writing = 0;
    }
    return 0;
}

// Queues the full ring block and takes the next one; -1 when an earlier block's write failed.
static int hand_off(FileStream *f)
{
    writer_queue(f->fd, f->buf, f->len);
    f->base += (off_t)f->len;
    f->pos = f->len = 0;
    int failed;
    f->buf = writer_next_block(&failed);
    if (failed)
        f->failed = 1;
    return failed ? -1 : 0;
}

// A stream that only writes, into its own buffer, moves to the ring when it is free.
static void take_ring(FileStream *f)
{
    f->ring = -1;
    if (f->can_read || f->buf != f->own || writer_claim(f) != 0)
        return;
    int failed;
    f->buf = writer_next_block(&failed);
    f->size = WRITER_BLOCK_SIZE;
    f->ring = 1;
}

static void leave_ring(FileStream *f)
{
    if (f->ring != 1)
        return;
    writer_release(f);
    f->ring = -1;
    f->buf = f->own;
    f->size = sizeof f->own;
}

static int start_writing(FileStream *f)
{
    if (!f->can_write)
        return -1;
    if (!f->writing) {
        if (settle(f) != 0)
            return -1;
        f->writing = 1;
    }
    if (f->ring == 0)
        take_ring(f);
    return 0;
}

// A file whose write bits are all clear carries the read-only attribute: never writable.
static int is_read_only(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 1;
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

static int is_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

static int open_for_create(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    // It exists: check the attribute before anything is truncated.
    fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (is_read_only(fd) || fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

FileStream *fs_open(const char *dos_path, const char *mode)
{
    char path[1024];
    if (!dos_path || !mode || plat_host_path(dos_path, path, (int)sizeof path) != 0)
        return nullptr;
    int fd, can_read = 0, can_write = 0;
    if (strcmp(mode, "rb") == 0) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        can_read = 1;
    } else if (strcmp(mode, "rb+") == 0 || strcmp(mode, "r+b") == 0) {
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0 && is_read_only(fd)) {
            close(fd);
            fd = -1;
        }
        can_read = can_write = 1;
    } else if (strcmp(mode, "wb") == 0 || strcmp(mode, "w") == 0) {
        fd = open_for_create(path);
        can_write = 1;
    } else {
        return nullptr;
    }
    if (fd < 0)
        return nullptr;
    if (is_directory(fd)) {
        close(fd);
        return nullptr;
    }
    FileStream *f = (FileStream *)malloc(sizeof(FileStream));
    if (!f) {
        close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->can_read = can_read;
    f->can_write = can_write;
    f->writing = 0;
    f->failed = 0;
    f->ring = 0;
    f->buf = f->own;
    f->size = sizeof f->own;
    f->pos = f->len = 0;
    f->base = 0;
    return f;
}

int fs_close(FileStream *f)
{
    if (!f)
        return -1;
    int rc = flush_pending(f);
    if (f->failed)
        rc = -1;
    leave_ring(f);
    if (f->fd >= 0 && close(f->fd) != 0)
        rc = -1;
    free(f);
    return rc;
}

void fs_abandon(FileStream *f)
{
    if (!f || f->fd < 0)
        return;
    close(f->fd);
    f->fd = -1;
    f->pos = f->len = 0;
}

void fs_set_buffer(FileStream *f, void *buf, size_t size)
{
    if (!f)
        return;
    // Whatever the old buffer holds is written out or given back to the file first.
    if (settle(f) != 0)
        f->failed = 1;
    leave_ring(f);
    if (buf && size > 0) {
        f->buf = (unsigned char *)buf;
        f->size = size;
    } else {
        f->buf = f->own;
        f->size = sizeof f->own;
    }
}

size_t fs_read(FileStream *f, void *buf, size_t n)
{
    if (!f || f->fd < 0 || start_reading(f) != 0)
        return 0;
    unsigned char *out = (unsigned char *)buf;
    size_t done = 0;
    while (done < n) {
        size_t avail = f->len - f->pos;
        if (avail > 0) {
            size_t take = avail < n - done ? avail : n - done;
            memcpy(out + done, f->buf + f->pos, take);
            f->pos += take;
            done += take;
            continue;
        }
        f->base += (off_t)f->len;
        f->pos = f->len = 0;
        ssize_t got;
        if (n - done >= f->size) {
            // A large block goes straight to the caller's memory.
            got = read_some(f->fd, out + done, n - done);
            if (got > 0) {
                f->base += got;
                done += (size_t)got;
            }
        } else {
            got = read_some(f->fd, f->buf, f->size);
            if (got > 0)
                f->len = (size_t)got;
        }
        if (got <= 0)
            break;
    }
    return done;
}

int fs_getc(FileStream *f)
{
    if (f && !f->writing && f->pos < f->len)
        return f->buf[f->pos++];
    unsigned char c;
    return fs_read(f, &c, 1) == 1 ? c : -1;
}

size_t fs_write(FileStream *f, const void *buf, size_t n)
{
    if (!f || f->fd < 0 || f->failed || start_writing(f) != 0)
        return 0;
    const unsigned char *in = (const unsigned char *)buf;
    if (f->ring == 1) {
        // Everything is copied: the caller's buffer (the decoder's window) is reused at once.
        for (size_t done = 0; done < n;) {
            size_t take = f->size - f->len < n - done ? f->size - f->len : n - done;
            memcpy(f->buf + f->len, in + done, take);
            f->len += take;
            f->pos = f->len;
            done += take;
            if (f->len == f->size && hand_off(f) != 0)
                return 0;
        }
        return n;
    }
    if (f->len + n <= f->size) {
        memcpy(f->buf + f->len, in, n);
        f->len += n;
        f->pos = f->len;
        return n;
    }
    if (flush_pending(f) != 0)
        return 0;
    if (n >= f->size) {
        if (posix_write_all(f->fd, in, n) != 0) {
            f->failed = 1;
            off_t now = lseek(f->fd, 0, SEEK_CUR);
            size_t written = now >= f->base ? (size_t)(now - f->base) : 0;
            if (now >= 0)
                f->base = now;
            return written < n ? written : n;
        }
        f->base += (off_t)n;
        return n;
    }
    memcpy(f->buf, in, n);
    f->len = f->pos = n;
    return n;
}

int fs_putc(FileStream *f, int c)
{
    unsigned char b = (unsigned char)c;
    if (f && f->writing && !f->failed && f->len < f->size) {
        f->buf[f->len++] = b;
        f->pos = f->len;
        return b;
    }
    return fs_write(f, &b, 1) == 1 ? b : -1;
}

int fs_seek(FileStream *f, long offset, int whence)
{
    if (!f || f->fd < 0 || (whence != 0 && whence != 1))
        return -1;
    off_t target = (whence == 0 ? 0 : f->base + (off_t)f->pos) + (off_t)offset;
    if (target < 0)
        return -1;
    // A seek inside the read-ahead only moves the cursor.
    if (!f->writing && target >= f->base && target <= f->base + (off_t)f->len) {
        f->pos = (size_t)(target - f->base);
        return 0;
    }
    if (f->writing && flush_pending(f) != 0)
        return -1;
    if (lseek(f->fd, target, SEEK_SET) < 0)
        return -1;
    f->base = target;
    f->pos = f->len = 0;
    return 0;
}

long fs_tell(FileStream *f)
{
    if (!f)
        return -1;
    return (long)(f->base + (off_t)f->pos);
}

int fs_handle(FileStream *f)
{
    if (!f)
        return -1;
    // Time services act on the file as it will be: pending data goes out first, so that
    // a later flush does not move the modified time again.
    if (f->writing)
        flush_pending(f);
    return f->fd;
}
