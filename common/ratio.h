// The compression ratio as the listing, the totals and the progress indicator show it.
#ifndef KOV_COMMON_RATIO_H
#define KOV_COMMON_RATIO_H

#include <stdint.h>

// part / whole in thousandths, rounded to the nearest, in the 32-bit arithmetic of the
// original program (0 for a whole of 0; a damaged header never traps).
uint16_t ratio_thousandths(int32_t part, int32_t whole);

#endif
