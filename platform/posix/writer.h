// The block ring of the output stream: the stream fills one block while a background thread
// writes the ones before it, so that the writes overlap the decoding. One stream holds the
// ring at a time; any other output stream writes through its own buffer as before.
//
// A block's write result is taken when the block is claimed again (or at the final flush),
// never earlier, so a failed write is reported at the same point of the data on every run.
#ifndef KOV_PLATFORM_POSIX_WRITER_H
#define KOV_PLATFORM_POSIX_WRITER_H

#include <stddef.h>

enum {
    WRITER_BLOCK_SIZE = 128 * 1024, // whole pages: the writes stay page-aligned in the file
    WRITER_BLOCKS = 3,
};

// Takes the ring for `owner`; 0, or -1 when another stream holds it.
int writer_claim(const void *owner);
// Gives the ring back; nothing of the owner's may be queued (writer_flush first).
void writer_release(const void *owner);
// The block to fill next, once what it held before is written. *failed is set when that
// write, or any earlier one of this claim, failed.
unsigned char *writer_next_block(int *failed);
// Queues block[0..n) to be written to fd after everything queued before it.
void writer_queue(int fd, unsigned char *block, size_t n);
// Waits for every queued block, then writes block[0..n) in the calling thread; 0, or -1 when
// any write of this claim failed.
int writer_flush(int fd, const unsigned char *block, size_t n);

#endif
