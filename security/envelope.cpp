// Placeholder until this module lands.
#include "security/security.h"
#include <stdlib.h>

uint16_t verify_security_envelope(ArchiveStream *, uint32_t, char *) { abort(); }
