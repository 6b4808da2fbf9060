// The block ring of the output stream and its writer thread. The blocks are written one at a
// time in the order queued, by the thread or, when the caller would otherwise wait for a
// thread that has not been scheduled yet, by the caller itself. Without a second processor
// (or when no thread can be started) the caller writes every block at once, with the same
// rules for when a failure is reported.
#include "platform/posix/writer.h"
#include "platform/posix/posix_util.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

enum { BLOCK_IDLE, BLOCK_QUEUED, BLOCK_WRITING };
enum { MODE_UNDECIDED, MODE_THREAD, MODE_INLINE };

alignas(4096) static unsigned char blocks[WRITER_BLOCKS][WRITER_BLOCK_SIZE];

struct Block {
    int state;
    int fd;
    size_t n;
    // Whether this write, or one before it in this claim, failed.
    int failed;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_queued = PTHREAD_COND_INITIALIZER;
static pthread_cond_t block_written = PTHREAD_COND_INITIALIZER;

static Block ring[WRITER_BLOCKS];
static int queue[WRITER_BLOCKS]; // indices in the order queued
static int queue_head, queue_count;
static int filling = WRITER_BLOCKS - 1; // the block handed out last
static int writing;                     // a block is being written, by either thread
static int claim_failed;
static const void *holder;
static int mode = MODE_UNDECIDED;

static int index_of(const unsigned char *block)
{
    return (int)((block - blocks[0]) / WRITER_BLOCK_SIZE);
}

// Writes one block unless an earlier one of the claim failed; the lock is held on entry and
// exit, but not during the write.
static void write_block(int i)
{
    Block *b = &ring[i];
    int failed = claim_failed;
    b->state = BLOCK_WRITING;
    writing = 1;
    pthread_mutex_unlock(&lock);
    if (!failed)
        failed = posix_write_all(b->fd, blocks[i], b->n) != 0;
    pthread_mutex_lock(&lock);
    writing = 0;
    if (failed)
        claim_failed = 1;
    b->failed = failed;
    b->state = BLOCK_IDLE;
    pthread_cond_broadcast(&block_written);
    if (queue_count > 0)
        pthread_cond_signal(&work_queued);
}

// Takes the oldest queued block and writes it (no other write may be running).
static void write_oldest(void)
{
    int i = queue[queue_head];
    queue_head = (queue_head + 1) % WRITER_BLOCKS;
    // Stored atomically: the waiting thread watches the count without the lock.
    __atomic_store_n(&queue_count, queue_count - 1, __ATOMIC_RELAXED);
    write_block(i);
}

// Waits until no block is being written; then writes the oldest queued one here (when there
// is one), instead of waiting for the thread to come round to it.
static void wait_or_write_oldest(void)
{
    if (writing)
        pthread_cond_wait(&block_written, &lock);
    else if (queue_count > 0)
        write_oldest();
}

// Waking a sleeping thread costs the caller a system call and the other processor a switch,
// several microseconds each time. So after a write the thread watches the queue for a while
// before it sleeps: long enough for the next block while the decoding keeps up (a block takes
// about a tenth of a millisecond), and not again once a block has taken longer than that to
// come (a slow source would keep it busy for nothing).
enum { WATCH_NANOSECONDS = 200 * 1000 };

long long posix_now_nanoseconds(int coarse)
{
    struct timespec t;
    clock_gettime(coarse ? CLOCK_MONOTONIC_COARSE : CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

static inline void pause_a_moment(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}

static void wait_for_work(void)
{
    static int watch = 1;
    pthread_mutex_unlock(&lock);
    long long start = posix_now_nanoseconds(0);
    for (int i = 1; watch && __atomic_load_n(&queue_count, __ATOMIC_ACQUIRE) == 0; i++) {
        pause_a_moment();
        if (i % 64 == 0 && posix_now_nanoseconds(0) - start > WATCH_NANOSECONDS)
            break;
    }
    pthread_mutex_lock(&lock);
    int slept = 0;
    while (queue_count == 0 || writing) {
        pthread_cond_wait(&work_queued, &lock);
        slept = 1;
    }
    watch = !slept || posix_now_nanoseconds(0) - start <= WATCH_NANOSECONDS;
}

static void *writer_main(void *)
{
    pthread_mutex_lock(&lock);
    for (;;) {
        if (queue_count == 0 || writing)
            wait_for_work();
        write_oldest();
    }
    return nullptr;
}

static int has_spare_processor(void)
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// A forked child has no writer thread: it writes in the caller again, and what was queued
// for the parent is not its to write.
static void lock_for_fork(void)
{
    pthread_mutex_lock(&lock);
}

static void unlock_after_fork(void)
{
    pthread_mutex_unlock(&lock);
}

static void forget_thread_in_child(void)
{
    mode = MODE_UNDECIDED;
    queue_head = queue_count = writing = 0;
    for (int i = 0; i < WRITER_BLOCKS; i++) {
        if (ring[i].state != BLOCK_IDLE) {
            ring[i].state = BLOCK_IDLE;
            ring[i].failed = claim_failed = 1;
        }
    }
    pthread_mutex_unlock(&lock);
}

// The thread takes no signals: they all go to the main thread, whose handler removes the
// output file while a write may still be in flight here.
static int start_writer_thread(void)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_t thread;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, 128 * 1024);
        rc = pthread_atfork(lock_for_fork, unlock_after_fork, forget_thread_in_child);
        if (rc == 0)
            rc = pthread_create(&thread, &attr, writer_main, nullptr);
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc == 0 ? 0 : -1;
}

int writer_claim(const void *owner)
{
    pthread_mutex_lock(&lock);
    int rc = -1;
    if (!holder || holder == owner) {
        holder = owner;
        claim_failed = 0;
        for (int i = 0; i < WRITER_BLOCKS; i++)
            ring[i].failed = 0;
        rc = 0;
    }
    pthread_mutex_unlock(&lock);
    return rc;
}

void writer_release(const void *owner)
{
    pthread_mutex_lock(&lock);
    if (holder == owner)
        holder = nullptr;
    pthread_mutex_unlock(&lock);
}

unsigned char *writer_next_block(int *failed)
{
    pthread_mutex_lock(&lock);
    int i = (filling + 1) % WRITER_BLOCKS;
    // The block is the oldest in the ring: queued, it is the next to be written.
    while (ring[i].state != BLOCK_IDLE)
        wait_or_write_oldest();
    *failed = ring[i].failed;
    filling = i;
    pthread_mutex_unlock(&lock);
    return blocks[i];
}

void writer_queue(int fd, unsigned char *block, size_t n)
{
    int i = index_of(block);
    pthread_mutex_lock(&lock);
    if (mode == MODE_UNDECIDED)
        mode = has_spare_processor() && start_writer_thread() == 0 ? MODE_THREAD : MODE_INLINE;
    ring[i].fd = fd;
    ring[i].n = n;
    if (mode == MODE_INLINE) {
        write_block(i);
    } else {
        ring[i].state = BLOCK_QUEUED;
        queue[(queue_head + queue_count) % WRITER_BLOCKS] = i;
        __atomic_store_n(&queue_count, queue_count + 1, __ATOMIC_RELEASE);
        pthread_cond_signal(&work_queued);
    }
    pthread_mutex_unlock(&lock);
}

int writer_flush(int fd, const unsigned char *block, size_t n)
{
    pthread_mutex_lock(&lock);
    while (queue_count > 0 || writing)
        wait_or_write_oldest();
    // Nothing is in flight now: the rest is written here, without waking the thread.
    if (!claim_failed && n > 0 && posix_write_all(fd, block, n) != 0)
        claim_failed = 1;
    int rc = claim_failed ? -1 : 0;
    pthread_mutex_unlock(&lock);
    return rc;
}
