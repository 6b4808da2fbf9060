// The packed MS-DOS date and time of the headers: bits 25-31 the year since 1980, 21-24 the
// month, 16-20 the day, 11-15 the hour, 5-10 the minute, 0-4 the seconds halved.
#ifndef KOV_COMMON_DOS_TIME_H
#define KOV_COMMON_DOS_TIME_H

#include <stdint.h>

struct DosDateTime {
    int year, month, day, hour, minute, second;
};

// The stamp of a local date and time; a year before 1980 gives 1980-01-01 00:00:00, a year
// after 2107 the last stamp there is, 2107-12-31 23:59:58.
uint32_t dos_time(int year, int month, int day, int hour, int minute, int second);
// The fields of a stamp as they are stored (a damaged stamp may give month 0 or day 0).
void dos_time_fields(uint32_t stamp, DosDateTime *t);
// "YYYY-MM-DD HH:MM:SS" and its NUL (20 bytes) into buf.
void format_date_time(char *buf, uint32_t stamp);

#endif
