// The decoder's window on the hosted platforms (the host and Windows), which have one flat
// address space: a plain array, reached directly through window_base() by the decoder's fast
// paths. MS-DOS keeps it in a segment of its own (platform/dos/window.cpp).
#include "common/format.h"
#include "platform/platform.h"

#include <string.h>

static uint8_t data_window[KOV_WINDOW_SIZE + WINDOW_SLACK];

uint8_t window_get(unsigned pos)
{
    return pos < KOV_WINDOW_SIZE ? data_window[pos] : 0;
}

void window_put(unsigned pos, uint8_t byte)
{
    if (pos < KOV_WINDOW_SIZE)
        data_window[pos] = byte;
}

void window_copy(unsigned dst, unsigned src, unsigned n)
{
    if (dst > KOV_WINDOW_SIZE || src > KOV_WINDOW_SIZE || n > KOV_WINDOW_SIZE - dst ||
        n > KOV_WINDOW_SIZE - src)
        return;
    for (unsigned i = 0; i < n; i++)
        data_window[dst + i] = data_window[src + i];
}

void window_read(unsigned pos, uint8_t *buf, unsigned n)
{
    if (pos <= KOV_WINDOW_SIZE && n <= KOV_WINDOW_SIZE - pos)
        memcpy(buf, data_window + pos, n);
}

uint8_t *window_base(void)
{
    return data_window;
}
