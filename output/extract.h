// Extracting one entry: the target path, the existing-target policies, the open and the
// restoring of stamps and attributes.
#ifndef KOV_OUTPUT_EXTRACT_H
#define KOV_OUTPUT_EXTRACT_H

// Extracts the current entry (or skips it, saying why); 0 always, failures are counted.
int extract_entry(void);
// Applies switches f, n, u, o and y to an existing target and asks where they leave it open;
// 0 to write it, 1 to skip it (the reason printed), -1 when the user said no.
int check_existing_target(const char *target_path);
// Why a stored name may not be written (it leaves the target directory), or null.
const char *unsafe_name_reason(const char *name);

#endif
