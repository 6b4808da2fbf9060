// Buffered file streams over DOS handles (3Ch create, 3Dh open, 3Eh close, 3Fh read,
// 40h write, 4200h/4201h seek). A stream reads and writes through one buffer: the caller's
// when it gave one, else a small one of its own. Text streams ("w") write CR LF for LF.
#include "platform/dos/dos.h"
#include "platform/platform.h"

#include <string.h>

enum { STREAM_COUNT = 4, OWN_BUFFER_SIZE = 256 };
enum { IDLE, READING, WRITING };

struct FileStream {
    uint16_t handle;
    bool in_use;
    bool text;
    uint8_t state;
    uint8_t *buf;
    unsigned size;
    unsigned pos;     // next byte of the buffer
    unsigned count;   // bytes valid in the buffer while reading
    uint32_t file_at; // where DOS's file pointer stands
    uint8_t own[OWN_BUFFER_SIZE];
};

static FileStream streams[STREAM_COUNT];

void streams_init(void) {}

static int handle_io(unsigned service, uint16_t handle, const void *buf, unsigned n)
{
    return dos_request(service, handle, (uint32_t)(uint16_t)n << 16 | near_offset(buf));
}

static int dos_seek(FileStream *f, uint32_t pos)
{
    if (dos_request(0x4200, f->handle, pos) < 0)
        return -1;
    f->file_at = pos;
    return 0;
}

long fs_tell(FileStream *f)
{
    if (f->state == READING)
        return (long)(f->file_at - (f->count - f->pos));
    if (f->state == WRITING)
        return (long)(f->file_at + f->pos);
    return (long)f->file_at;
}

// Empties the buffer: writes out what it holds, or gives back the bytes read ahead so that
// DOS's file pointer stands at the stream position. 0 or -1.
static int settle(FileStream *f)
{
    int result = 0;
    if (f->state == WRITING && f->pos) {
        int done = handle_io(0x4000, f->handle, f->buf, f->pos);
        if (done > 0)
            f->file_at += (uint32_t)done;
        if (done != (int)f->pos)
            result = -1;
    } else if (f->state == READING && f->pos < f->count) {
        result = dos_seek(f, (uint32_t)fs_tell(f));
    }
    f->state = IDLE;
    f->pos = f->count = 0;
    return result;
}

FileStream *fs_open(const char *dos_path, const char *mode)
{
    FileStream *f = nullptr;
    for (int i = 0; i < STREAM_COUNT; i++)
        if (!streams[i].in_use) {
            f = &streams[i];
            break;
        }
    if (!f)
        return nullptr;
    unsigned service;
    if (mode[0] == 'w')
        service = 0x3C00; // create or truncate, normal attributes
    else
        service = strchr(mode, '+') ? 0x3D02 : 0x3D00;
    int handle = dos_request(service, 0, near_offset(dos_path));
    if (handle < 0)
        return nullptr;
    memset(f, 0, sizeof *f);
    f->in_use = true;
    f->handle = (uint16_t)handle;
    f->text = !strchr(mode, 'b');
    f->buf = f->own;
    f->size = OWN_BUFFER_SIZE;
    return f;
}

// Closes the handle and frees the record; 0 or -1.
static int release(FileStream *f)
{
    f->in_use = false;
    return dos_close(f->handle);
}

int fs_close(FileStream *f)
{
    if (!f || !f->in_use)
        return -1;
    int result = settle(f);
    return release(f) != 0 ? -1 : result;
}

void fs_abandon(FileStream *f)
{
    if (f && f->in_use)
        release(f);
}

void fs_set_buffer(FileStream *f, void *buf, size_t size)
{
    if (!f || !buf || size == 0 || f->state != IDLE)
        return;
    f->buf = (uint8_t *)buf;
    f->size = (unsigned)size;
}

// Reads up to n bytes at the stream position into buf, once the buffer is settled: the count,
// 0 at the end of the file, or -1.
static int read_at_position(FileStream *f, void *buf, unsigned n)
{
    if (settle(f) != 0)
        return -1;
    int got = handle_io(0x3F00, f->handle, buf, n);
    if (got > 0)
        f->file_at += (uint32_t)got;
    return got;
}

static int refill(FileStream *f)
{
    int got = read_at_position(f, f->buf, f->size);
    if (got <= 0)
        return -1;
    f->state = READING;
    f->count = (unsigned)got;
    return 0;
}

size_t fs_read(FileStream *f, void *buf, size_t n)
{
    uint8_t *out = (uint8_t *)buf;
    size_t done = 0;
    while (done < n) {
        if (f->state == READING && f->pos < f->count) {
            unsigned m = f->count - f->pos;
            if (m > n - done)
                m = (unsigned)(n - done);
            memcpy(out + done, f->buf + f->pos, m);
            f->pos += m;
            done += m;
            continue;
        }
        // A large rest goes straight into the caller's memory.
        if (n - done >= f->size) {
            int got = read_at_position(f, out + done, (unsigned)(n - done));
            if (got <= 0)
                break;
            done += (size_t)got;
            continue;
        }
        if (refill(f) != 0)
            break;
    }
    return done;
}

int fs_getc(FileStream *f)
{
    if (f->state == READING && f->pos < f->count)
        return f->buf[f->pos++];
    if (refill(f) != 0)
        return -1;
    return f->buf[f->pos++];
}

static int put_byte(FileStream *f, uint8_t c)
{
    if ((f->state != WRITING || f->pos == f->size) && settle(f) != 0)
        return -1;
    f->state = WRITING;
    f->buf[f->pos++] = c;
    return 0;
}

int fs_putc(FileStream *f, int c)
{
    if (f->text && c == '\n' && put_byte(f, '\r') != 0)
        return -1;
    return put_byte(f, (uint8_t)c) == 0 ? (c & 0xFF) : -1;
}

size_t fs_write(FileStream *f, const void *buf, size_t n)
{
    const uint8_t *in = (const uint8_t *)buf;
    if (!f->text && n >= f->size) {
        if (settle(f) != 0)
            return 0;
        int done = handle_io(0x4000, f->handle, in, (unsigned)n);
        if (done < 0)
            return 0;
        f->file_at += (uint32_t)done;
        return (size_t)done;
    }
    size_t done = 0;
    for (; done < n; done++)
        if (fs_putc(f, in[done]) < 0)
            break;
    return done;
}

int fs_seek(FileStream *f, long offset, int whence)
{
    long target = whence == 1 ? fs_tell(f) + offset : offset;
    if (target < 0 || (whence != 0 && whence != 1))
        return -1;
    // Inside the bytes read ahead: only the buffer position moves.
    if (f->state == READING) {
        uint32_t start = f->file_at - f->count;
        if ((uint32_t)target >= start && (uint32_t)target <= f->file_at) {
            f->pos = (unsigned)((uint32_t)target - start);
            return 0;
        }
    }
    if (settle(f) != 0)
        return -1;
    return dos_seek(f, (uint32_t)target);
}

int fs_handle(FileStream *f)
{
    return f ? f->handle : -1;
}

// DOS writes an output file in place; its attributes are set by path once it is closed.
int fs_output_replaces_target(void)
{
    return 0;
}

int fs_set_attributes(FileStream *, uint16_t)
{
    return -1;
}
