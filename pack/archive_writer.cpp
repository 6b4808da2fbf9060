// Placeholder until this module lands.
#include "pack/archive_writer.h"
#include <stdlib.h>


