// The progress indicator: the percentage, or a run of the display program of switch d.
#ifndef KOV_CONSOLE_PROGRESS_H
#define KOV_CONSOLE_PROGRESS_H

#include <stdint.h>

// Shows that bytes_done of the entry's progress_total bytes are done.
void progress_step(int32_t bytes_done);

#endif
