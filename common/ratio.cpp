#include "common/ratio.h"

// 32-bit two's-complement arithmetic, written so that it cannot overflow in C++.
static int32_t wrap_add(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

uint16_t ratio_thousandths(int32_t part, int32_t whole)
{
    // Part takes the factor 1000 as far as it fits; whole gives up the factors it did not take.
    for (int i = 0; i < 3; i++) {
        if (part <= 0x0CCCCCCC)
            part = (int32_t)((uint32_t)part * 10u);
        else
            whole /= 10;
    }
    if (wrap_add(part, whole >> 1) < part) {
        part >>= 1;
        whole >>= 1;
    }
    if (whole == 0)
        return 0;
    // A negative whole (a damaged header) cannot give the one trapping quotient, the lowest
    // value by -1: the sum has then either wrapped upwards or been halved above.
    int32_t quotient = wrap_add(part, whole >> 1) / whole;
    return (uint16_t)quotient;
}
