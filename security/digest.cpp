// Placeholder until this module lands.
#include "security/security.h"
#include <stdlib.h>

void digest_start(EnvelopeDigest *) { abort(); }
void digest_add_byte(EnvelopeDigest *, uint8_t) { abort(); }
void digest_finish(EnvelopeDigest *) { abort(); }
void digest_bytes(const EnvelopeDigest *, uint8_t *) { abort(); }
void envelope_transform(const uint8_t *, uint8_t *) { abort(); }
const uint8_t envelope_scramble_mask = 0;
