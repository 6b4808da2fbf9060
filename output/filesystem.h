// The file-system layer with DOS semantics: every operation in its classic form (the plain DOS
// services) and its long-name form, long_names_in_use choosing on each call. Nothing here
// prints; the platform below gives the host's own semantics.
#ifndef KOV_OUTPUT_FILESYSTEM_H
#define KOV_OUTPUT_FILESYSTEM_H

#include <stdint.h>

struct FileStream;

// Sets long_names_in_use: off under DOS 6.3, else whether drive C: keeps long names.
void detect_long_names(void);
// 1 when the volume of the root ("C:\") keeps long names, else 0.
int volume_supports_long_names(const char *root);
// action 0: the attributes, or -1 when the path does not exist; action 1: sets them and gives
// 0 (long form) or the attributes (classic form), -1 on failure.
int file_attributes(const char *path, int action, uint16_t attributes);
// 0 when the path exists and, for mode 2, is not read-only; else -1.
int check_access(const char *path, int mode);
// 1 when the path exists, else 0.
int file_exists(const char *path);
// The stream of the opened file (a new one made under its long name first), or null.
FileStream *open_file(const char *path, const char *mode);
// Long form only: create or truncate under the long name; the handle, or -1.
int create_long_file(const char *path, unsigned open_flags);
// Long form only: the 8.3 alias into buf; its length, or 0 or less when there is none.
int short_path_name(const char *path, char *buf, int size);
// Each 0, or -1 on failure.
int make_directory(const char *path);
int rename_file(const char *old_path, const char *new_path);
int remove_file(const char *path);
// The packed modification stamp, or 0 when it cannot be read.
uint32_t get_file_time(const char *path);
// Each 0, or -1 on failure.
int set_modified_time(const char *path, uint32_t stamp);
int set_created_time(const char *path, uint32_t stamp);
int set_accessed_time(const char *path, uint32_t stamp);
// Sets the restorable attribute bits (read-only, hidden, system, archive); 0, or -1. Through
// the open output stream f when it is given (the host stamps and tags a file before it takes
// its name), else by path.
int set_file_attributes(const char *path, FileStream *f, uint16_t attributes);
// One stamp (modified, created or accessed), through f when given, else by path; 0, or -1.
enum { STAMP_MODIFIED, STAMP_CREATED, STAMP_ACCESSED };
int set_time_stamp(const char *path, FileStream *f, uint32_t stamp, int which);

#endif
