// Creating the missing directories of a target path, one component at a time from its root.
#include "output/directories.h"
#include "output/filesystem.h"

#include "common/format.h"
#include "common/state.h"
#include "common/text.h"
#include "console/dialogue.h"
#include "platform/platform.h"

#include <string.h>

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

static bool is_double_backslash(const char *p)
{
    return p[0] == '\\' && p[1] == '\\';
}

const char *skip_path_root(const char *path)
{
    const char *p = path;
    // A drive (C:) or the two backslashes of a network name.
    if ((p[0] != 0 && p[1] == ':') || is_double_backslash(p))
        p += 2;
    // One leading . or .. component.
    if (p[0] == '.') {
        if (p[1] == '.' && is_separator(p[2]))
            p++;
        if (is_separator(p[1]))
            p++;
    }
    if ((p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/'))
        p += 2;
    else if (is_separator(p[0]))
        p++;
    return p;
}

const char *next_path_separator(const char *pos, unsigned file_type)
{
    if (*pos == 0)
        return nullptr;
    while (*pos) {
        // A doubled backslash inside a path is not a place to cut.
        if (is_double_backslash(pos)) {
            pos += 2;
            if (*pos == 0)
                break;
        }
        if (is_separator(*pos))
            return pos;
        pos++;
    }
    // A directory entry's last component is a directory too.
    return file_type == KOV_TYPE_DIRECTORY ? pos : nullptr;
}

bool is_server_root(const char *prefix)
{
    if (!is_double_backslash(prefix))
        return false;
    for (const char *p = prefix + 2; *p; p++) {
        if (is_separator(*p) && p[1] != 0)
            return false;
    }
    return true;
}

// The deepest directory that the last path needed, found or made by this run: it and every
// directory above it are known to be there, so that the entries of one directory look at it
// once.
static char known_directory[PATH_SIZE];

void forget_known_directory(void)
{
    known_directory[0] = 0;
}

// Whether the path's first length bytes name the known directory or one above it, where the
// two agree on their first `same` bytes.
static bool is_known_directory(size_t length, size_t same)
{
    return length <= same &&
           (known_directory[length] == 0 || is_separator(known_directory[length]));
}

int create_directories(const char *path, unsigned file_type)
{
    char prefix[PATH_SIZE];
    prefix[0] = 0;
    int permitted = options.assume_yes || options.make_directories;
    // Compared once, not again for every prefix.
    size_t same = 0;
    while (known_directory[same] && known_directory[same] == path[same])
        same++;

    const char *p = next_path_separator(skip_path_root(path), file_type);
    while (p) {
        size_t length = (size_t)(p - path);
        if (length >= sizeof prefix) {
            con_printf("Can't make directory %s\n", shown_name(path));
            return 1;
        }
        memcpy(prefix, path, length);
        prefix[length] = 0;

        int attributes =
            is_known_directory(length, same) ? DOS_ATTR_DIRECTORY : file_attributes(prefix, 0, 0);
        if (attributes != -1) {
            if (!(attributes & DOS_ATTR_DIRECTORY)) {
                con_printf("Can't make directory %s\n", shown_name(path));
                return 1;
            }
        } else if (!is_server_root(prefix)) {
            if (!permitted) {
                con_printf("%s, Create this directory? ", shown_name(path));
                permitted = ask_yes_no_quit();
                if (!permitted)
                    return 1;
            }
            if (make_directory(prefix) != 0) {
                con_printf("Can't make directory %s\n", shown_name(prefix));
                return 1;
            }
        }

        if (*p == 0)
            break;
        p = next_path_separator(p + 1, file_type);
    }
    strcpy(known_directory, prefix);
    return 0;
}
