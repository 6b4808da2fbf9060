// What the pieces of the MS-DOS layer share: the one INT 21h entry, the segments that the
// start-up code found, and far-memory helpers. Only platform/dos/ includes this.
#ifndef KOV_PLATFORM_DOS_DOS_H
#define KOV_PLATFORM_DOS_DOS_H

#include <stddef.h>
#include <stdint.h>

// Register and segment records of dos_call (crt0.S relies on this layout).
struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t carry; // bit 0 of the flags after the call
    uint16_t flags;
};
struct DosSegs {
    uint16_t es, cs, ss, ds;
};

extern "C" {
// Puts the service into AX, loads the other registers and DS and ES from the records, issues
// INT 21h and copies everything back; returns the carry (nonzero = the service failed).
int dos_call(unsigned service, DosRegs *regs, DosSegs *segs);
extern uint16_t dos_psp_segment;
extern uint16_t dos_data_segment;
extern void (*dos_break_function)(int);
void dos_break_entry(void);
void dos_start(void);
}

// dos_call with DS = ES = the data segment, which is what every near pointer needs; the
// registers not given are zero. Returns the carry.
int dos_service(unsigned service, DosRegs *regs);

// dos_service with BX, CX and DX given and the other registers zero: AX after the call, or -1
// when the service set the carry. Only for services that report through the carry (or whose
// answer is not looked at). CX is the high word of cx_dx and DX the low one, as DOS takes a
// file position.
int dos_request(unsigned service, unsigned bx, uint32_t cx_dx);

// Calls a service that takes nothing but AH and AL and gives its registers back (in a record
// of its own: the registers it does not set keep what the last such call left).
const DosRegs *dos_query(unsigned service);

// 3Eh: closes a handle; 0 or -1.
int dos_close(uint16_t handle);

// Opens a device or file (open_service 3D00h-3D02h) and puts it on the handle (46h, which
// closes what the handle held); 0 or -1.
int dos_open_on_handle(const char *device, unsigned open_service, uint16_t handle);

// The offset of a near pointer in the data segment.
static inline uint16_t near_offset(const void *p)
{
    return (uint16_t)(uintptr_t)p;
}

// One byte of memory outside the data segment (GS is kept for this alone).
static inline uint8_t far_peek(uint16_t segment, uint16_t offset)
{
    uint8_t v;
    __asm__ volatile("movw %w1, %%gs\n\tmovb %%gs:(%k2), %0"
                     : "=q"(v)
                     : "r"(segment), "r"((uint32_t)offset));
    return v;
}

// Copies a NUL-terminated text from far memory; at most size - 1 characters. Returns its
// length.
int far_text_copy(uint16_t segment, uint16_t offset, char *buf, int size);

// Looks a variable up in the environment block; copies its value and returns its length, or
// -1 when it is not there.
int env_lookup(const char *name, char *buf, int size);

// Flushes the console output that con_printf holds.
void con_flush(void);

// Initial values of the layer (called by dos_start before main).
void streams_init(void);
int window_init(void);

#endif
