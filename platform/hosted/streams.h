// The buffer under the hosted platforms' file streams (the host and Windows) and the stream
// calls that are only buffer work: reading, a byte written, seeking, the position, the handle
// with nothing pending. Each platform's FileStream begins with a StreamBuffer and gives the
// raw calls below on its own handles.
#ifndef KOV_PLATFORM_HOSTED_STREAMS_H
#define KOV_PLATFORM_HOSTED_STREAMS_H

#include "platform/platform.h"

#include <stddef.h>
#include <stdint.h>

enum { STREAM_BUFFER_SIZE = 8192 };

// One buffer serves both directions. While reading, buf[pos..len) is read-ahead and the
// handle stands at base + len. While writing, buf[0..len) is pending and the handle stands at
// base. Either way the stream's position is base + pos (pos == len when writing).
struct StreamBuffer {
    unsigned char *buf; // own, or the caller's (fs_set_buffer)
    size_t size;
    size_t pos;
    size_t len;
    int64_t base;
    int can_read;
    int can_write;
    int writing;
    int failed; // a write or flush failed; fs_close then reports -1
    int text;   // LF goes out as CR LF (Windows' "w"): only the platform's fs_write does that
    unsigned char own[STREAM_BUFFER_SIZE];
};

// What each hosted platform gives the shared calls.
// 1 while the stream has its handle (fs_abandon takes it).
int stream_is_open(FileStream *f);
// Reads up to n bytes at the handle: the count, 0 at the end of the file, -1 on an error.
ptrdiff_t stream_read_raw(FileStream *f, void *buf, size_t n);
// Moves the handle to at; 0 or -1.
int stream_seek_raw(FileStream *f, int64_t at);
// Writes out the pending data; the buffer is then empty, the stream still writing. 0 or -1.
int stream_flush(FileStream *f);
// The stream's handle as fs_handle gives it.
int stream_handle(FileStream *f);

// Fresh state for a stream that has just been opened: its own buffer, position 0.
void stream_buffer_init(StreamBuffer *s, int can_read, int can_write);
// Leaves the current direction with an empty buffer and the handle at the position; 0 or -1.
int stream_settle(FileStream *f);
// Enters write state (0), or -1 when the stream cannot write or the read-ahead cannot be given
// back.
int stream_start_writing(FileStream *f);
// Reads and writes through buf from now on, or through the stream's own buffer when buf is
// null. The old buffer must be empty (stream_settle).
void stream_use_buffer(StreamBuffer *s, void *buf, size_t size);

#endif
