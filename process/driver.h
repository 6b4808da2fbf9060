// The archive driver: everything that happens to the one archive of a run.
#ifndef KOV_PROCESS_DRIVER_H
#define KOV_PROCESS_DRIVER_H

// Finds the archive, shows its comment and runs the command over every entry; the totals
// and the error count are left in the run state.
void run_archive(void);
// Takes the blanks and tabs off both ends of the text, in place.
void trim_blanks(char *text);
// Upper-cases the text in place unless long names are in use.
void upcase_if_short_names(char *text);

#endif
