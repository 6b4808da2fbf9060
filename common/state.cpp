/*
 * Holds the global state that one run shares and resets it between runs, except for header_buffer,
 * long_names_in_use, own_path and program_name, which keep their values.
 */
#include "common/state.h"

#include <string.h>

Options options;
EntryHeader header;
uint8_t header_buffer[KOV_MAX_BASIC_HEADER];
ArchiveStream archive;
RunTotals totals;
uint16_t process_mode;
bool keep_paths;
bool verbose_listing;
bool envelope_verified;
char envelope_signature_text[80];
static char no_directory[1];
char *target_directory = no_directory;
bool long_names_in_use;
bool arguments_given;
bool banner_shown;
char own_path[PATH_SIZE];
const char *program_name = own_path;
FileStream *output_file;
char output_file_name[PATH_SIZE];
int32_t progress_total;

void reset_run_state(void)
{
    memset(&options, 0, sizeof options);
    // Clearing the record left both texts null, so they are pointed at empty strings again.
    options.garble_password = "";
    options.command_text = "";
    memset(&header, 0, sizeof header);
    // base_name points into the record itself and must be set after the clearing.
    header.base_name = header.entry_name;
    memset(&archive, 0, sizeof archive);
    memset(&totals, 0, sizeof totals);
    process_mode = MODE_EXTRACT;
    keep_paths = false;
    verbose_listing = false;
    envelope_verified = false;
    memset(envelope_signature_text, 0, sizeof envelope_signature_text);
    no_directory[0] = 0;
    target_directory = no_directory;
    arguments_given = false;
    banner_shown = false;
    // The pointer is only dropped here; nothing is closed.
    output_file = nullptr;
    output_file_name[0] = 0;
    progress_total = 0;
}
