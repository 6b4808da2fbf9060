/*
 * Packs a date and time into a 32-bit DOS stamp, unpacks it and prints it. The date fills the high
 * word and the time the low one, so a later moment never has a smaller stamp.
 */
#include "common/dos_time.h"

uint32_t dos_time(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980)
        return (uint32_t)((1 << 5) | 1) << 16; // 1980-01-01 00:00:00
    // Seven bits hold the year, so 1980 + 127 is the last one.
    if (year > 2107)
        return ((uint32_t)((127 << 9) | (12 << 5) | 31) << 16) | ((23 << 11) | (59 << 5) | 29);
    uint32_t date = (uint32_t)(((year - 1980) << 9) | (month << 5) | day);
    // Five bits hold the seconds in steps of two: 59 is stored as 29 and reads back as 58.
    uint32_t time = (uint32_t)((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

void dos_time_fields(uint32_t stamp, DosDateTime *t)
{
    t->year = (int)(stamp >> 25) + 1980;
    t->month = (int)((stamp >> 21) & 0x0F);
    t->day = (int)((stamp >> 16) & 0x1F);
    t->hour = (int)((stamp >> 11) & 0x1F);
    t->minute = (int)((stamp >> 5) & 0x3F);
    t->second = (int)(stamp & 0x1F) * 2;
}

// Writes value in exactly `width` decimal digits, zero-filled; returns the end.
static char *put_digits(char *out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Writes 19 characters and a NUL, so buf needs 20 bytes.
void format_date_time(char *buf, uint32_t stamp)
{
    DosDateTime t;
    dos_time_fields(stamp, &t);
    // Every field fits its width: the year is at most 1980 + 127, the others at most 63.
    char *p = put_digits(buf, (unsigned)t.year, 4);
    *p++ = '-';
    p = put_digits(p, (unsigned)t.month, 2);
    *p++ = '-';
    p = put_digits(p, (unsigned)t.day, 2);
    *p++ = ' ';
    p = put_digits(p, (unsigned)t.hour, 2);
    *p++ = ':';
    p = put_digits(p, (unsigned)t.minute, 2);
    *p++ = ':';
    p = put_digits(p, (unsigned)t.second, 2);
    *p = 0;
}
