/* The MS-DOS executable: a 32-byte MZ header, the code (CS:0), then the data segment
   (initialised data at its offset 0, .bss, heap and stack behind it). The header describes
   exactly this file: an archive appended later is not part of the load image.
   MAX_FILE_SIZE and STACK_SIZE come from the link command. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    .header 0 : AT(0)
    {
        SHORT(0x5A4D)                         /* "MZ" */
        SHORT(__file_size % 512)              /* bytes in the last page */
        SHORT((__file_size + 511) / 512)      /* pages */
        SHORT(0)                              /* no relocation entries */
        SHORT(2)                              /* header paragraphs */
        SHORT(__extra_paragraphs)             /* minalloc: .bss, heap and stack */
        SHORT(__extra_paragraphs)             /* maxalloc: no more, so exec finds memory */
        SHORT(__text_paragraphs)              /* SS: the data segment */
        SHORT(__stack_top)                    /* SP */
        SHORT(0)                              /* checksum */
        SHORT(_start)                         /* IP */
        SHORT(0)                              /* CS */
        SHORT(0x1C)                           /* relocation table offset */
        SHORT(0)                              /* overlay */
        LONG(0)
    }

    .text 0 : AT(32)
    {
        *(.text.start)
        *(.text .text.*)
        . = ALIGN(16);
    }
    __text_paragraphs = SIZEOF(.text) / 16;

    .data 0 : AT(32 + SIZEOF(.text))
    {
        LONG(0)                               /* no object lies at offset 0 (null) */
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        /* A file of whole pages would read as one page short to the stub-size rule. */
        . += ((32 + SIZEOF(.text) + . ) % 512 == 0) ? 2 : 0;
    }
    __file_size = 32 + SIZEOF(.text) + SIZEOF(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    __heap_start = __bss_end;
    __stack_top = 0xFFF0;
    __heap_end = __stack_top - STACK_SIZE;
    __extra_paragraphs = (0x10000 - ((SIZEOF(.data) + 15) & ~15)) / 16;

    ASSERT(__heap_end >= __heap_start + 1024, "data segment full: no room for the heap")
    ASSERT(__file_size < MAX_FILE_SIZE, "KOVSFX.EXE reaches the size limit")

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) *(.rel.*)
                 *(.got) *(.got.plt) *(.iplt) *(.igot.plt) }
}
