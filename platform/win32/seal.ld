/* Added to the toolchain's link of the Windows stub: the digest seal's section (.kovseal) goes
   behind every other one, so that nearly all of the file's bytes come in front of it. */
SECTIONS
{
  .kovseal BLOCK(__section_alignment__) : { KEEP (*(.kovseal)) }
}
INSERT AFTER .reloc;
