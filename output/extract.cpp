// Extracting one entry: target path, the policy for an existing target, the open, the data
// pass, then time stamps and attributes.
#include "output/extract.h"
#include "output/gate.h"
#include "output/directories.h"
#include "output/filesystem.h"

#include "archive/reader.h"
#include "common/format.h"
#include "common/state.h"
#include "common/text.h"
#include "console/dialogue.h"
#include "decode/data_pass.h"
#include "platform/platform.h"
#include "startup/fatal.h"

#include <string.h>

// Indexed by file_type AND 1: binary, text.
static const char *const open_modes[2] = {"wb", "w"};

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// A stored name decides where a file goes, so it may only lead downwards from the target
// directory: no root, no drive, no step up. Gives the reason for refusing it, or null.
const char *unsafe_name_reason(const char *name)
{
    if (is_separator(name[0]))
        return "Absolute path refused, ";
    if (const char *reason = plat_unsafe_name_reason(target_directory, name))
        return reason;
    if (strchr(name, ':'))
        return "Drive name refused, ";
    const char *component = name;
    for (;;) {
        const char *end = component;
        while (*end && !is_separator(*end))
            end++;
        if (end - component == 2 && component[0] == '.' && component[1] == '.')
            return "Parent directory refused, ";
        if (*end == 0)
            return nullptr;
        component = end + 1;
    }
}

// Whether the last target that check_existing_target looked at was there.
static bool target_existed;

int check_existing_target(const char *target_path)
{
    target_existed = file_exists(target_path) != 0;
    if (!target_existed) {
        if (options.freshen) {
            con_printf("%-12s does not exist, ", shown_name(target_path));
            return 1;
        }
        // A refusal or failure here shows up as the open failing.
        create_directories(target_path, header.file_type);
        return 0;
    }
    // What is written here may take the place of a directory (a link to one).
    forget_known_directory();
    if (options.new_only) {
        con_printf("%-12s exists, ", shown_name(target_path));
        return 1;
    }
    uint32_t entry_stamp = header.modified_time;
    uint32_t target_stamp = get_file_time(target_path);
    bool same_or_newer = entry_stamp <= target_stamp;
    if (!options.skip_time_check && (options.freshen || options.update) && same_or_newer) {
        con_printf("%-12s is same or newer, ", shown_name(target_path));
        return 1;
    }
    if (options.assume_yes || options.overwrite)
        return 0;
    if (same_or_newer)
        con_printf("%-12s is same or newer, ", shown_name(target_path));
    else
        con_printf("%-12s exists, ", shown_name(target_path));
    con_printf("Overwrite? ");
    return ask_yes_no_quit() ? 0 : -1;
}

// The entry's stamps, then its attributes (a read-only file could not be opened to stamp
// it): through the open stream f when given, else by path. Failures are ignored.
static void restore_stamps_and_attributes(const char *target, FileStream *f, bool native,
                                          bool own_host)
{
    set_time_stamp(target, f, header.modified_time, STAMP_MODIFIED);
    if (long_names_in_use && header.access_time != 0) {
        set_time_stamp(target, f, header.creation_time, STAMP_CREATED);
        set_time_stamp(target, f, header.access_time, STAMP_ACCESSED);
    }
    if (native)
        set_file_attributes(target, f, header.access_mode);
    else if (own_host)
        plat_set_permissions(target, f, header.access_mode);
}

static bool names_a_directory(const char *path)
{
    int attributes = file_attributes(path, 0, 0);
    return attributes != -1 && (attributes & DOS_ATTR_DIRECTORY) != 0;
}

int extract_entry(void)
{
    if (check_entry_allowed() != 0)
        return 0;

    const char *name = keep_paths ? header.entry_name : header.base_name;
    const char *reason = unsafe_name_reason(name);
    if (reason) {
        con_printf("%s", reason);
        skip_entry();
        return 0;
    }
    size_t directory_length = strlen(target_directory);
    size_t name_length = strlen(name);
    if (directory_length + name_length >= PATH_SIZE) {
        // A legitimate entry that cannot be written: counted like a failed open.
        con_printf("Target path too long, ");
        skip_entry();
        totals.error_count++;
        return 0;
    }
    char target[PATH_SIZE];
    memcpy(target, target_directory, directory_length);
    memcpy(target + directory_length, name, name_length + 1);

    if (check_existing_target(target) != 0) {
        skip_entry();
        return 0;
    }

    memcpy(output_file_name, target, directory_length + name_length + 1);
    bool is_directory = header.file_type == KOV_TYPE_DIRECTORY;
    if (!is_directory) {
        // Gives an existing file the letter case of the target path.
        if (target_existed)
            rename_file(target, target);
        output_file = open_file(target, open_modes[header.file_type & 1]);
        if (!output_file) {
            output_file_name[0] = 0;
            con_printf("Can't open %s\n", shown_name(target));
            skip_entry();
            totals.error_count++;
            return 0;
        }
    }

    if (same_text_ignoring_case(header.entry_name, target))
        con_printf("Extracting %s, ", shown_name(header.entry_name));
    else
        con_printf("Extracting %-12s to %s, ", shown_name(header.entry_name), shown_name(target));

    bool native = is_native_host(header.host_os);
    bool own_host = (int)header.host_os == plat_own_host_os();
    if (options.long_messages) {
        if (native || own_host || header.file_type != KOV_TYPE_BINARY)
            con_printf("\n");
        else
            con_printf(", Binary file from another OS!\n");
        con_printf(header.method != 0 ? "Uncompressing " : "Unstoring     ");
    }

    run_data_pass();

    // Where an output takes its name only when closed, it is stamped while still open.
    bool stamp_open_file = !is_directory && fs_output_replaces_target();
    if (stamp_open_file)
        restore_stamps_and_attributes(target, output_file, native, own_host);
    if (!is_directory) {
        FileStream *f = output_file;
        output_file = nullptr;
        // The last buffered block is written here; losing it must not pass as success.
        // A file written in place is then removed by the clean-up (output_file_name still
        // names it); a file written beside its name never takes it.
        if (fs_close(f) != 0)
            fatal_error("Can't write file!  Disk full?");
    }
    // A directory entry describes a directory: a file under its name (a hard link of another
    // file, say) keeps its own stamps and attributes.
    if (!stamp_open_file && (!is_directory || names_a_directory(target)))
        restore_stamps_and_attributes(target, nullptr, native, own_host);

    output_file = nullptr;
    output_file_name[0] = 0;
    return 1;
}
