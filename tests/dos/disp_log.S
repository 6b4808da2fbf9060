// A stand-in display program for the DOS suite: a .COM image that appends its command tail
// and a CR LF to C:\DISP.LOG, so that a test sees every run and its argument words.
        .code16
        .text
        .globl  _start
_start:
        movw    $0x3D01, %ax            // open for writing, else create
        movw    $log_name, %dx
        int     $0x21
        jnc     1f
        movw    $0x3C00, %ax
        xorw    %cx, %cx
        movw    $log_name, %dx
        int     $0x21
        jc      2f
1:      movw    %ax, %bx
        movw    $0x4202, %ax            // to the end
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        xorw    %cx, %cx
        movb    0x80, %cl               // the command tail from the PSP
        movw    $0x81, %dx
        movb    $0x40, %ah
        int     $0x21
        movw    $2, %cx
        movw    $line_end, %dx
        movb    $0x40, %ah
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21
2:      movw    $0x4C00, %ax
        int     $0x21
log_name:
        .asciz  "C:\\DISP.LOG"
line_end:
        .byte   13, 10
        .section .note.GNU-stack, "", @progbits
