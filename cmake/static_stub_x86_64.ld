/* The static x86-64 stub's layout. The text has pages of its own (nothing else of the file is
   mapped executable), and the rest shares pages so that the file pays as little padding as it
   can: the strings follow the ELF headers in the first, read-only page (a second one only once
   they outgrow it), the text starts at the next page, and the other read-only data and the
   writable data follow the text's last page without a page of their own each in the file
   (the kernel maps a shared file page at two addresses, one read-only, one writable copy).
   The digest seal (section .kovseal) ends the writable data: the last bytes that the stub
   loads from its file (only the compiler's note and the section table follow). A section
   that this script does not place fails the link (--orphan-handling=error), rather than land
   in a segment by chance. */
ENTRY(_start)

PHDRS
{
  headers PT_LOAD FILEHDR PHDRS FLAGS(4); /* R */
  text PT_LOAD FLAGS(5);                  /* R+X */
  rodata PT_LOAD FLAGS(4);                /* R */
  data PT_LOAD FLAGS(6);                  /* R+W */
  stack PT_GNU_STACK FLAGS(6);            /* a stack that is not executable */
}

SECTIONS
{
  . = 0x400000 + SIZEOF_HEADERS;
  .rela.dyn : { *(.rela.*) } :headers
  .rodata : { *(SORT_BY_ALIGNMENT(.rodata*.str*)) }

  . = ALIGN(0x1000);
  .init : { KEEP (*(SORT_NONE(.init))) } :text
  .plt : { *(.plt) *(.iplt) }
  .text :
  {
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(.text .text.*)
  }
  .fini : { KEEP (*(SORT_NONE(.fini))) }

  . = ALIGN(0x1000);
  .rodata.tables : { *(SORT_BY_ALIGNMENT(.rodata*)) KEEP (*(.eh_frame)) *(.eh_frame.*) } :rodata

  /* The next page, at the same place in it: the file goes on without padding. */
  . = ALIGN(0x1000) + (. & 0xFFF);
  /* No thread-local data: the program headers above have no PT_TLS for it, so .tdata or
     .tbss would fail the link as sections not placed. */
  .preinit_array :
  {
    PROVIDE_HIDDEN (__preinit_array_start = .);
    KEEP (*(.preinit_array))
    PROVIDE_HIDDEN (__preinit_array_end = .);
  } :data
  .init_array :
  {
    PROVIDE_HIDDEN (__init_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP (*(.init_array .ctors))
    PROVIDE_HIDDEN (__init_array_end = .);
  }
  .fini_array :
  {
    PROVIDE_HIDDEN (__fini_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP (*(.fini_array .dtors))
    PROVIDE_HIDDEN (__fini_array_end = .);
  }
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) }
  .got : { *(.got) *(.igot) }
  .got.plt : { *(.got.plt) *(.igot.plt) }
  .data : { *(.data .data.*) *(.tm_clone_table) KEEP (*(.kovseal)) }
  _edata = .;
  PROVIDE (edata = .);
  __bss_start = .;
  .bss : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(8);
  _end = .;
  PROVIDE (end = .);

  .comment 0 : { *(.comment) }
  .shstrtab 0 : { *(.shstrtab) }
  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  /DISCARD/ : { *(.note.*) }
}
