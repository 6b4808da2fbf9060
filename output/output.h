// Extracting an entry, the entry gate, directory creation and the file-system layer.
#ifndef KOV_OUTPUT_OUTPUT_H
#define KOV_OUTPUT_OUTPUT_H

#include <stdint.h>

struct FileStream;

int extract_entry(void);
int check_existing_target(const char *target_path);
// Why a stored name may not be written (it leaves the target directory), or null.
const char *unsafe_name_reason(const char *name);

int check_entry_allowed(void);
void skip_entry(void);

int create_directories(const char *path, unsigned file_type);
// Forgets the directory that create_directories last found or made (a new run, or a target
// that may replace it).
void forget_known_directory(void);
const char *skip_path_root(const char *path);
const char *next_path_separator(const char *pos, unsigned file_type);
bool is_server_root(const char *prefix);

// The file-system layer: each operation in its classic and long-name form.
void detect_long_names(void);
int volume_supports_long_names(const char *root);
int file_attributes(const char *path, int action, uint16_t attributes);
int check_access(const char *path, int mode);
int file_exists(const char *path);
FileStream *open_file(const char *path, const char *mode);
// Long form only: create or truncate under the long name (handle or -1); the 8.3 alias.
int create_long_file(const char *path, unsigned open_flags);
int short_path_name(const char *path, char *buf, int size);
int make_directory(const char *path);
int rename_file(const char *old_path, const char *new_path);
int remove_file(const char *path);
uint32_t get_file_time(const char *path);
int set_modified_time(const char *path, uint32_t stamp);
int set_created_time(const char *path, uint32_t stamp);
int set_accessed_time(const char *path, uint32_t stamp);
int set_file_attributes(const char *path, uint16_t attributes);

#endif
