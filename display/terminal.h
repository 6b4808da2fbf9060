// The display program's side that depends on the system: where its reports go and how wide
// that is. Each platform's layer has its own (platform/<name>/display/).
#ifndef KOV_DISPLAY_TERMINAL_H
#define KOV_DISPLAY_TERMINAL_H

#include <string>

// Chooses where the reports go: standard output, or the console itself while the
// self-extractor's output is the null device. True when that is a terminal that takes the
// cursor controls the progress line redraws itself with.
bool report_open();
// The width of that terminal in columns.
int report_columns();
// Writes the text; "\n" ends a line as the platform ends lines.
void report_write(const std::string &text);

// The program itself, with its arguments as UTF-8 words.
int display_main(int argc, char **argv);

#endif
