// Console texts that many tests expect word for word: the banner, the archive lines of the
// sample archives, the help text and the listing's column heads.
#ifndef KOV_TESTS_SUPPORT_EXPECTED_TEXT_H
#define KOV_TESTS_SUPPORT_EXPECTED_TEXT_H

#include <string>

// The name goes in just before the "-?" hint, so a test must pass the very text the run prints
// there. The two line breaks at the end leave an empty line before whatever follows.
inline std::string banner(const std::string &name)
{
    return "KOVSFX 2.85 - KOV Archive Self-Extractor. " + name +
           " -? for help.\nFree software by the KOVSFX developers.\n\n";
}

// One path fills two places, the name in the banner and the archive line, so this suits runs where
// both show the same text. For "a.exe" it holds "a.exe -? for help." and later "Processing
// archive: a.exe".
inline std::string processing(const std::string &path)
{
    return banner(path) + "Processing archive: " + path + "\n";
}

// The archive date of the sample archives (sample_time, 2009-05-12 10:20:30).
inline const std::string date_line = "Archive date      : 2009-05-12 10:20:30\n";

// The doubled backslash is C++ escaping; the expected text has a single one.
inline const std::string usage =
    "Usage: KOVSFX [-command] [-switch(s)] [directory\\] [file(s)]\n"
    "\n"
    "Commands:\n"
    "e: Extract files                v: Verbosely list contents\n"
    "l: List contents                x: eXtract files with pathname (default)\n"
    "t: Test contents\n"
    "\n"
    "Switches:\n"
    "a: show ANSI comments           n: only New files\n"
    "b: prompt for directory         o: Overwrite files\n"
    "c: skip time stamp Check        p: match with Pathname\n"
    "d: display program option       s: skip virus/Security check\n"
    "f: Freshen existing files       u: Update files\n"
    "g: unGarble with password       w: skip extract prompt\n"
    "i: no progress Indicator        y: assume Yes on queries\n"
    "j: process Win95 archive        !: execute command option\n"
    "k: long extract messages        +: force longname processing for Win2000/XP\n"
    "m: Make directories\n";

// The dashes give the column widths: 12, 10, 10, 5, 17, 8, 4 and 4.
inline const std::string plain_head =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";
inline const std::string verbose_head =
    "Pathname/Comment\n"
    "Rev/Host OS    Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";
// Covers the first four columns of the heads above, with the same widths.
inline const std::string totals_dashes = "------------ ---------- ---------- -----\n";

#endif
