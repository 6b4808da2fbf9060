// The rules that turn argument words into Options, without the run's reactions to a bad word:
// the stub applies them to its command line, kovpack checks a built-in line it stores.
#ifndef KOV_STARTUP_SWITCH_RULES_H
#define KOV_STARTUP_SWITCH_RULES_H

#include "common/state.h"

enum { BUILTIN_LINE_SIZE = 81, WORD_TOO_MANY = -1 };

// Sets the flags of one switch word (its first character is the switch character). 0, or the
// first letter that is no switch, upper-cased.
int apply_switch_word(Options *opts, const char *word);
// Sorts one word into a switch word, the target directory or a file argument and applies it.
// 0, a bad switch letter as above, or WORD_TOO_MANY for a file argument past the last.
int apply_argument_word(Options *opts, char **target, char *word);
// Applies the words of a built-in "))" line, copied into line; stops at the first bad word.
// *rest is where the displayed comment begins. 0, or the code of the bad word as above.
int apply_builtin_line(Options *opts, char **target, const char *comment,
                       char line[BUILTIN_LINE_SIZE], const char **rest);

#endif
