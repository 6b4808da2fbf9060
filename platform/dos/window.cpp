// The decoder's window in the MS-DOS build: 26,624 bytes do not fit into the data segment
// beside everything else, so the window is a memory block of its own (service 48h), reached
// through FS. These accessors are the only code that touches it; each loads FS itself, so no
// other user of FS can leave it pointing elsewhere.
#include "common/format.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"

static uint16_t window_segment;

int window_init(void)
{
    int segment = dos_request(0x4800, (KOV_WINDOW_SIZE + 15) / 16, 0);
    if (segment < 0)
        return -1;
    window_segment = (uint16_t)segment;
    return 0;
}

uint8_t window_get(unsigned pos)
{
    if (pos >= KOV_WINDOW_SIZE)
        return 0;
    uint8_t v;
    __asm__ volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                     : "=q"(v)
                     : "m"(window_segment), "r"(pos));
    return v;
}

void window_put(unsigned pos, uint8_t byte)
{
    if (pos >= KOV_WINDOW_SIZE)
        return;
    __asm__ volatile("movw %0, %%fs\n\tmovb %1, %%fs:(%2)"
                     :
                     : "m"(window_segment), "q"(byte), "r"(pos)
                     : "memory");
}

void window_copy(unsigned dst, unsigned src, unsigned n)
{
    if (dst > KOV_WINDOW_SIZE || src > KOV_WINDOW_SIZE || n > KOV_WINDOW_SIZE - dst ||
        n > KOV_WINDOW_SIZE - src)
        return;
    // Byte after byte, upwards: a source that overlaps the bytes being written repeats them.
    __asm__ volatile("pushw %%ds\n\tpushw %%es\n\tmovw %3, %%ds\n\tmovw %3, %%es\n\t"
                     "rep movsb\n\tpopw %%es\n\tpopw %%ds"
                     : "+D"(dst), "+S"(src), "+c"(n)
                     : "r"(window_segment)
                     : "memory");
}

void window_read(unsigned pos, uint8_t *buf, unsigned n)
{
    if (pos > KOV_WINDOW_SIZE || n > KOV_WINDOW_SIZE - pos)
        return;
    __asm__ volatile("pushw %%ds\n\tmovw %3, %%ds\n\trep movsb\n\tpopw %%ds"
                     : "+D"(buf), "+S"(pos), "+c"(n)
                     : "r"(window_segment)
                     : "memory");
}

// Plain pointers do not reach the window's segment.
uint8_t *window_base(void)
{
    return nullptr;
}
