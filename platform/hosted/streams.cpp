// The stream calls that are buffer work alone, the same over a descriptor and a Windows
// handle: the platforms' streams.cpp open, write and close, and give the raw calls.
#include "platform/hosted/streams.h"

#include <string.h>

// Every hosted FileStream begins with its StreamBuffer (the platforms assert it).
static StreamBuffer *buffer_of(FileStream *f)
{
    return reinterpret_cast<StreamBuffer *>(f);
}

void stream_buffer_init(StreamBuffer *s, int can_read, int can_write)
{
    s->buf = s->own;
    s->size = sizeof s->own;
    s->pos = s->len = 0;
    s->base = 0;
    s->can_read = can_read;
    s->can_write = can_write;
    s->writing = 0;
    s->failed = 0;
    s->text = 0;
}

int stream_settle(FileStream *f)
{
    StreamBuffer *s = buffer_of(f);
    if (s->writing)
        return stream_flush(f);
    int64_t at = s->base + (int64_t)s->pos;
    if (s->len != s->pos && stream_seek_raw(f, at) != 0)
        return -1;
    s->base = at;
    s->pos = s->len = 0;
    return 0;
}

int stream_start_writing(FileStream *f)
{
    StreamBuffer *s = buffer_of(f);
    if (!s->can_write)
        return -1;
    if (!s->writing) {
        if (stream_settle(f) != 0)
            return -1;
        s->writing = 1;
    }
    return 0;
}

void stream_use_buffer(StreamBuffer *s, void *buf, size_t size)
{
    if (buf && size > 0) {
        s->buf = (unsigned char *)buf;
        s->size = size;
    } else {
        s->buf = s->own;
        s->size = sizeof s->own;
    }
}

size_t fs_read(FileStream *f, void *buf, size_t n)
{
    if (!f || !stream_is_open(f))
        return 0;
    StreamBuffer *s = buffer_of(f);
    if (!s->can_read)
        return 0;
    if (s->writing) {
        if (stream_flush(f) != 0)
            return 0;
        s->writing = 0;
    }
    unsigned char *out = (unsigned char *)buf;
    size_t done = 0;
    while (done < n) {
        size_t avail = s->len - s->pos;
        if (avail > 0) {
            size_t take = avail < n - done ? avail : n - done;
            memcpy(out + done, s->buf + s->pos, take);
            s->pos += take;
            done += take;
            continue;
        }
        s->base += (int64_t)s->len;
        s->pos = s->len = 0;
        ptrdiff_t got;
        if (n - done >= s->size) {
            // A large block goes straight to the caller's memory.
            got = stream_read_raw(f, out + done, n - done);
            if (got > 0) {
                s->base += got;
                done += (size_t)got;
            }
        } else {
            got = stream_read_raw(f, s->buf, s->size);
            if (got > 0)
                s->len = (size_t)got;
        }
        if (got <= 0)
            break;
    }
    return done;
}

int fs_getc(FileStream *f)
{
    if (f) {
        StreamBuffer *s = buffer_of(f);
        if (!s->writing && s->pos < s->len)
            return s->buf[s->pos++];
    }
    unsigned char c;
    return fs_read(f, &c, 1) == 1 ? c : -1;
}

int fs_seek(FileStream *f, long offset, int whence)
{
    if (!f || !stream_is_open(f) || (whence != 0 && whence != 1))
        return -1;
    StreamBuffer *s = buffer_of(f);
    int64_t target = (whence == 0 ? 0 : s->base + (int64_t)s->pos) + (int64_t)offset;
    if (target < 0)
        return -1;
    // A seek inside the read-ahead only moves the cursor.
    if (!s->writing && target >= s->base && target <= s->base + (int64_t)s->len) {
        s->pos = (size_t)(target - s->base);
        return 0;
    }
    if (s->writing && stream_flush(f) != 0)
        return -1;
    if (stream_seek_raw(f, target) != 0)
        return -1;
    s->base = target;
    s->pos = s->len = 0;
    return 0;
}

int fs_putc(FileStream *f, int c)
{
    unsigned char b = (unsigned char)c;
    if (f) {
        StreamBuffer *s = buffer_of(f);
        if (s->writing && !s->failed && !s->text && s->len < s->size) {
            s->buf[s->len++] = b;
            s->pos = s->len;
            return b;
        }
    }
    return fs_write(f, &b, 1) == 1 ? b : -1;
}

int fs_handle(FileStream *f)
{
    if (!f)
        return -1;
    // The time services act on the file as it will be: pending data goes out first, so that
    // a later flush does not move the modified time again.
    if (buffer_of(f)->writing)
        stream_flush(f);
    return stream_handle(f);
}

long fs_tell(FileStream *f)
{
    if (!f)
        return -1;
    StreamBuffer *s = buffer_of(f);
    return (long)(s->base + (int64_t)s->pos);
}
