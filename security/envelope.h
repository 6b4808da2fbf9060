// The check of a secured archive's envelope.
#ifndef KOV_SECURITY_ENVELOPE_H
#define KOV_SECURITY_ENVELOPE_H

#include <stdint.h>

struct ArchiveStream;

// Checks the envelope at envelope_position against every byte in front of it, leaving its
// signature text (up to 76 characters) in signature_text; 0 when it holds, else the number
// of failed checks (1 when the envelope cannot be read or its own CRC is wrong).
uint16_t verify_security_envelope(ArchiveStream *stream, uint32_t envelope_position,
                                  char *signature_text);

#endif
