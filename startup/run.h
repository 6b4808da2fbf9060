// The run sequence: from the program entry to the exit code, and the post-extraction command.
#ifndef KOV_STARTUP_RUN_H
#define KOV_STARTUP_RUN_H

// The program entry: the whole run. Returns the exit code (most runs end through plat_exit).
int kovsfx_main(int argc, char **argv);
// Runs the command inside the target directory (when one is given) and goes back.
void run_post_command(const char *command);
// Makes the drive and directory of `path` current; a trailing separator is ignored.
void change_drive_and_directory(const char *path);

#endif
