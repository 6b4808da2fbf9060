// Placeholder until this module lands.
#include "console/console.h"
#include <stdlib.h>

void progress_step(int32_t) { abort(); }
