// The compression ratio as the listing, the totals and the progress indicator show it.
#ifndef KOV_COMMON_RATIO_H
#define KOV_COMMON_RATIO_H

#include <stdint.h>

// part / whole in thousandths, rounded to the nearest, in wrapping 32-bit arithmetic (0 for a
// whole of 0; the sizes of a damaged header never trap).
uint16_t ratio_thousandths(int32_t part, int32_t whole);

#endif
