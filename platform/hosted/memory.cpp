// The heap of the hosted platforms (the host and Windows): the C library's. MS-DOS hands out
// the room between its data and its stack instead (platform/dos/system.cpp).
#include "platform/platform.h"

#include <stdlib.h>

void *plat_alloc(size_t size)
{
    return malloc(size);
}

void plat_free(void *block)
{
    free(block);
}
