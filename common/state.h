// The run-state records of the self-extractor. One run processes one archive; everything it
// keeps lives here for the whole run.
#ifndef KOV_COMMON_STATE_H
#define KOV_COMMON_STATE_H

#include "common/format.h"

#include <stdint.h>

struct FileStream;

enum { PATH_SIZE = 512, COMMENT_SIZE = 2048, MAX_FILE_ARGUMENTS = 64 };

// One flag per switch letter, named after the help text.
struct Options {
    bool cmd_extract;         // e
    bool cmd_list;            // l
    bool cmd_test;            // t
    bool cmd_verbose_list;    // v
    bool cmd_extract_paths;   // x
    bool raw_comments;        // a
    bool ask_directory;       // b
    bool skip_time_check;     // c
    bool display_program;     // d
    bool freshen;             // f
    bool unscramble;          // g
    bool no_indicator;        // i
    bool process_win95;       // j
    bool long_messages;       // k
    bool make_directories;    // m
    bool new_only;            // n
    bool overwrite;           // o
    bool match_paths;         // p
    bool skip_checks;         // s
    bool update;              // u
    bool no_extract_question; // w
    bool assume_yes;          // y
    bool switch_z;            // z
    bool quiet_console;       // *
    bool help;                // ? and h
    bool run_command;         // !
    bool force_long_names;    // +

    char switch_char; // 0 (none), '-' or '/'
    bool end_of_switches;
    const char *file_arguments[MAX_FILE_ARGUMENTS];
    int file_argument_count;
    const char *garble_password; // never null
    const char *command_text;    // never null
};

// The header read last: the main header after the first read_header, then each file header.
struct EntryHeader {
    uint16_t basic_header_size;
    uint8_t first_header_size;
    uint8_t archiver_version;
    uint8_t version_needed;
    uint8_t host_os;
    uint8_t header_flags;
    uint16_t method;
    uint16_t file_type;
    uint8_t garble_modifier;
    uint32_t modified_time;
    int32_t compressed_size; // counted down while the data is read
    int32_t original_size;
    uint32_t file_crc;
    int16_t name_start;
    uint16_t access_mode;
    uint32_t access_time;
    uint32_t creation_time;
    char entry_name[PATH_SIZE];
    char entry_comment[COMMENT_SIZE];
    const char *base_name; // points into entry_name
    bool is_garbled;
};

// The program's own file and what the main header says about the archive as a whole.
struct ArchiveStream {
    FileStream *file;
    int32_t archive_start;
    bool archive_secured;
    uint32_t envelope_position;
    bool dual_names;
};

// ProcessMode values; the low byte is the display program's event letter.
enum ProcessMode : uint16_t {
    MODE_EXTRACT = 'E',
    MODE_LIST = 'L',
    MODE_TEST = 'T',
    MODE_STARTING = '+',
    MODE_FINISHED = '-',
};

struct RunTotals {
    int32_t entries_seen;
    int32_t entries_processed;
    uint32_t original_total;
    uint32_t compressed_total;
    uint16_t error_count;
};

extern Options options;
extern EntryHeader header;
extern uint8_t header_buffer[KOV_MAX_BASIC_HEADER];
extern ArchiveStream archive;
extern RunTotals totals;
extern uint16_t process_mode;
extern bool keep_paths;
extern bool verbose_listing;
extern bool envelope_verified;
extern char envelope_signature_text[80];
extern char *target_directory; // TargetDirectory: empty, or ends in a separator or ':'
extern bool long_names_in_use;
extern bool arguments_given;
extern bool banner_shown;
extern char own_path[PATH_SIZE];
extern const char *program_name;
extern FileStream *output_file;
extern char output_file_name[PATH_SIZE];
extern int32_t progress_total;

// Resets every record to its start value (the run sequence, and tests between runs).
void reset_run_state(void);

#endif
