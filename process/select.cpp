// Name selection: the file arguments of a run as patterns with "*" and "?", matched against
// each entry's name under the MS-DOS rules for the dot.
#include "process/select.h"

#include "archive/reader.h"
#include "common/state.h"
#include "common/text.h"
#include "platform/platform.h"
#include "startup/fatal.h"

#include <string.h>

// One pattern per file argument; the driver hands over at most MAX_FILE_ARGUMENTS.
static char *selection_list[MAX_FILE_ARGUMENTS];
static int selection_count;

void clear_selection(void)
{
    for (int i = 0; i < selection_count; i++) {
        plat_free(selection_list[i]);
        selection_list[i] = nullptr;
    }
    selection_count = 0;
}

int find_selection(const char *pattern)
{
    for (int i = 0; i < selection_count; i++)
        if (same_text_ignoring_case(selection_list[i], pattern))
            return i + 1;
    return 0;
}

void add_selection(const char *pattern)
{
    if (find_selection(pattern))
        return;
    size_t n = strlen(pattern) + 1;
    char *copy = selection_count < MAX_FILE_ARGUMENTS ? (char *)plat_alloc(n) : nullptr;
    if (!copy)
        fatal_error("Out of memory");
    memcpy(copy, pattern, n);
    selection_list[selection_count++] = copy;
}

int entry_is_selected(void)
{
    for (int i = 0; i < selection_count; i++) {
        // The stored copy is matched in place: no working copy, so no length limit applies.
        const char *pattern = selection_list[i];
        int d = find_name_start(pattern);
        int selected;
        if (options.match_paths || d > 0)
            selected = d == header.name_start &&
                       same_prefix_ignoring_case(pattern, header.entry_name, (size_t)d) &&
                       wildcard_match(pattern + d, header.base_name);
        else
            selected = wildcard_match(pattern, header.base_name);
        if (selected)
            return i + 1;
    }
    return 0;
}

// The pattern behind a "*", against the name from its current position.
static int match_after_star(const char *rest, const char *name)
{
    if (!rest[0])
        return 1;
    if (rest[0] == '.') {
        if (rest[1] == '*' && !rest[2])
            return 1;
        const char *dot = strchr(name, '.');
        // "*." is a name without an extension: no dot, or only a trailing one.
        if (!rest[1])
            return !dot || !dot[1];
        if (dot) {
            name = dot;
            // A plain extension against the name's last dot is decided at once.
            if (!strpbrk(rest, "*?") && !strchr(dot + 1, '.'))
                return same_text_ignoring_case(rest + 1, dot + 1);
        }
    }
    // The empty end of the name is never tried: A** and A*? do not match A.
    for (; *name; name++)
        if (wildcard_match(rest, name))
            return 1;
    return 0;
}

int wildcard_match(const char *pattern, const char *name)
{
    if (!pattern || !name)
        return 0;
    for (;;) {
        char pc = ascii_upper(*pattern++);
        char nc = ascii_upper(*name);
        if (!pc)
            return !nc;
        if (pc == '*')
            return match_after_star(pattern, name);
        if (pc == '?') {
            if (!nc)
                return 0;
            name++;
        } else if (pc == nc) {
            name++;
        } else if (pc == '.' && !nc) {
            // A dot also matches a missing extension: README. and README.* match README.
            // The rest of the pattern goes on against the end of the name.
        } else {
            return 0;
        }
    }
}
