// Placeholder until this module lands.
#include "platform/platform.h"
#include <stdlib.h>

// (all of platform.h)
