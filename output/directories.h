// Making the directories of a target path, and walking its components.
#ifndef KOV_OUTPUT_DIRECTORIES_H
#define KOV_OUTPUT_DIRECTORIES_H

// Makes every missing directory on the path (asking unless switch m or y); 0 when they all
// exist, 1 when one could not be made or the user said no (the message printed).
int create_directories(const char *path, unsigned file_type);
// Forgets the directory that create_directories last found or made (a new run, or a target
// that may replace it).
void forget_known_directory(void);
// Where the path begins after its drive, network prefix, one leading . or .. and separator.
const char *skip_path_root(const char *path);
// The next separator from pos on; for a directory entry the end of the path too; null at the
// end.
const char *next_path_separator(const char *pos, unsigned file_type);
// True for a network name without a directory (\\SERVER or \\SERVER\SHARE), never made.
bool is_server_root(const char *prefix);

#endif
