// Start-up code, the INT 21h entry and the Ctrl-Break entry of the MS-DOS build.
//
// Small model: code at CS:0; initialised data, .bss, heap and stack in the data segment that
// the MZ header names as SS. The loader relocates CS and SS; everything else is set here.
// The C++ code is 32-bit code with size prefixes, so it needs a 386: the CPU check runs first,
// in plain 8086 instructions.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        // An 8086 keeps flags bits 12-15 set; a 286 keeps them clear in real mode.
        pushfw
        popw    %ax
        movw    %ax, %cx
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      no_386
        movw    %cx, %ax
        orw     $0xF000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $0xF000, %ax
        jz      no_386
        pushw   %cx
        popfw

        movw    %ds, %bx                // the PSP
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:break_data_segment
        movzwl  %sp, %esp               // the 32-bit code addresses the stack through ESP
        cld
        // .bss is zeroed before anything is stored there.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb
        movw    %bx, dos_psp_segment
        movw    %ds, dos_data_segment
        calll   dos_start               // never returns

no_386:
        pushw   %cs
        popw    %ds
        movw    $cpu_message, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

cpu_message:
        .ascii  "KOVSFX needs an 80386 or later processor.\r\n$"

// The break entry (INT 23h). DOS calls it on our own stack, but DS and ES may hold what the
// interrupted service was given. A null handler means the break is ignored.
        .globl  dos_break_entry
dos_break_entry:
        pushw   %ax
        movw    %cs:break_data_segment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        popw    %ax
        cmpl    $0, dos_break_function
        jne     1f
        iretw
1:      cld
        movzwl  %sp, %esp
        movl    $2, %eax                // the interrupt signal's number
        calll   *dos_break_function     // never returns

break_data_segment:
        .word   0
saved_ss:
        .word   0
saved_sp:
        .word   0

// int dos_call(unsigned service, DosRegs *regs, DosSegs *segs), register arguments:
// EAX = service, EDX = regs, ECX = segs. The record offsets follow platform/dos/dos.h.
// SS:SP are kept in the code segment too: exec (4B00h) under DOS 2 loses them. The records
// are reached with 16-bit addressing (BP, and BX once DS is the data segment again): a byte
// shorter an access than through the 32-bit registers.
        .section .text.dos_call, "ax"
        .globl  dos_call
dos_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushl   %edx                    // regs
        pushl   %ecx                    // segs
        movw    %dx, %bp
        movw    0(%ecx), %es
        pushw   6(%ecx)
        movw    2(%bp), %bx
        movw    4(%bp), %cx
        movw    6(%bp), %dx
        movw    8(%bp), %si
        movw    10(%bp), %di
        popw    %ds
        movw    %ss, %cs:saved_ss
        movw    %sp, %cs:saved_sp
        int     $0x21
        cli
        movw    %cs:saved_ss, %ss
        movw    %cs:saved_sp, %sp
        sti
        pushfw
        pushw   %ds
        pushw   %ss
        popw    %ds
        movw    %sp, %bp
        movw    8(%bp), %bp             // regs
        movw    %ax, 0(%bp)
        movw    %bx, 2(%bp)
        movw    %cx, 4(%bp)
        movw    %dx, 6(%bp)
        movw    %si, 8(%bp)
        movw    %di, 10(%bp)
        popw    %cx                     // DS as the service left it
        popw    %ax                     // flags
        movw    %ax, 14(%bp)
        andl    $1, %eax
        movw    %ax, 12(%bp)
        popl    %ebx                    // segs
        movw    %es, 0(%bx)
        movw    %cx, 6(%bx)
        popl    %ebx                    // regs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .note.GNU-stack, "", @progbits
