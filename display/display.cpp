// The display program that the self-extractor runs with switch d: one report per run, read
// from six arguments (own path, entry name, entry size, bytes done, compressed bytes left,
// state letter). It keeps no state between runs, so a repeated report redraws the same line.
#include "display/terminal.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{

const int BAR_CELLS = 20;

bool parse_number(const char *text, long long *value)
{
    if (!*text)
        return false;
    char *end;
    errno = 0;
    *value = strtoll(text, &end, 10);
    return errno == 0 && *end == 0;
}

int percent_of(long long done, long long total)
{
    if (total <= 0)
        return 100; // an empty entry is complete from the start
    if (done <= 0)
        return 0;
    if (done >= total)
        return 100;
    return (int)(done * 100 / total);
}

std::string progress_line(char state, const std::string &name, long long total, long long done,
                          size_t width)
{
    const char *verb = state == 'E' ? "Extracting" : state == 'T' ? "Testing" : "Processing";
    int percent = percent_of(done, total);
    int filled = percent * BAR_CELLS / 100;
    std::string bar = "[" + std::string(filled, '#') + std::string(BAR_CELLS - filled, '.') + "]";
    char figures[80];
    snprintf(figures, sizeof figures, " %3d%% %lld of %lld bytes", percent, done, total);

    std::string shown = name;
    size_t fixed = strlen(verb) + 2 + bar.size() + strlen(figures);
    if (width > 0 && fixed + shown.size() > width) {
        // Keep the end of the name, where the file name is.
        size_t room = width > fixed + 3 ? width - fixed - 3 : 0;
        shown = "..." + (room < shown.size() ? shown.substr(shown.size() - room) : shown);
    }
    return std::string(verb) + " " + shown + " " + bar + figures;
}

} // namespace

int display_main(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        printf("KOV$DISP.EXE %s\n", KOV_VERSION);
        return 0;
    }
    long long total, done, left;
    if (argc != 7 || !parse_number(argv[3], &total) || !parse_number(argv[4], &done) ||
        !parse_number(argv[5], &left) || !argv[6][0] || argv[6][1]) {
        fprintf(stderr,
                "usage: %s ARCHIVE ENTRY SIZE DONE COMPRESSED_LEFT STATE\n"
                "(run by the self-extractor with its switch -d)\n",
                argc > 0 ? argv[0] : "KOV$DISP.EXE");
        return 2;
    }
    const std::string archive = argv[1], entry = argv[2];
    const char state = argv[6][0];

    bool terminal = report_open();

    if (state == '+') {
        report_write("Progress of " + archive + ":\n");
        return 0;
    }
    if (state == '-') {
        report_write("Finished with " + archive + ".\n");
        return 0;
    }
    if (!terminal) {
        report_write(progress_line(state, entry, total, done, 0) + "\n");
        return 0;
    }
    // On a terminal each entry owns one line: its first report (nothing done yet, data still
    // to read) starts the line, every later report goes back up and redraws it. The cursor
    // always ends at the start of the next line, so other console text is never overwritten.
    size_t width = (size_t)report_columns() - 1;
    std::string line = progress_line(state, entry, total, done, width);
    bool first_report = done == 0 && (left > 0 || total == 0);
    if (first_report)
        report_write("\r" + line + "\x1b[K\n");
    else
        report_write("\x1b[A\r" + line + "\x1b[K\n");
    return 0;
}
