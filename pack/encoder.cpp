// Placeholder until this module lands.
#include "pack/encoder.h"
#include <stdlib.h>


