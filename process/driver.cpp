// The archive driver: everything that happens to the one archive of a run.
#include "process/driver.h"
#include "process/select.h"
#include "process/listing.h"

#include "archive/reader.h"
#include "common/dos_time.h"
#include "common/ratio.h"
#include "common/state.h"
#include "console/dialogue.h"
#include "console/progress.h"
#include "decode/data_pass.h"
#include "output/extract.h"
#include "output/filesystem.h"
#include "platform/platform.h"
#include "security/envelope.h"
#include "startup/fatal.h"
#include "startup/switches.h"

#include <string.h>

// Takes an archive from opening to summary: the main header is read, the options are settled,
// questions are asked and checks made, and then the entries are listed, tested or extracted in
// file order. The sequence matters, because the header's comment can supply the command line that
// later steps read through options. The steps work together through shared state: process_mode
// chooses the work, header describes the current entry and totals collects the counts. Failures
// that must stop the run end it on the spot, so run_archive returns no status.
static uint8_t stream_buffer[8192];
// Holds each file argument in turn, and the typed install directory.
static char work_text[PATH_SIZE];

// The end scan stops at start, so text made of blanks alone becomes empty. For "  a b " start is 2
// and n is 5, and the 3 characters "a b" move to the front; memmove is needed because the ranges
// can overlap.
void trim_blanks(char *text)
{
    size_t start = 0, n = strlen(text);
    while (start < n && (text[start] == ' ' || text[start] == '\t'))
        start++;
    while (n > start && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        n--;
    memmove(text, text + start, n - start);
    text[n - start] = 0;
}

void upcase_if_short_names(char *text)
{
    if (!long_names_in_use)
        upper_case_text(text);
}

// The user's own directory (typed or given): where the host's names have a case, it is kept;
// classic names only ever upper-case it where they do not.
static void upcase_user_directory(char *text)
{
    if (!plat_names_have_case())
        upcase_if_short_names(text);
}

// The first switch set in this order wins: with e and t both given the mode is extract, and
// run_archive uses t for a test pass beforehand. With no command, entries are extracted with their
// paths.
static void settle_mode(void)
{
    process_mode = MODE_EXTRACT;
    keep_paths = true;
    verbose_listing = false;
    if (options.cmd_extract) {
        keep_paths = false;
    } else if (options.cmd_extract_paths) {
    } else if (options.cmd_list) {
        process_mode = MODE_LIST;
        keep_paths = false;
    } else if (options.cmd_verbose_list) {
        process_mode = MODE_LIST;
        keep_paths = false;
        verbose_listing = true;
    } else if (options.cmd_test) {
        process_mode = MODE_TEST;
        keep_paths = false;
    }
}

static void ask_install_directory(void)
{
    // A no to the offered directory falls through to the prompt below.
    if (target_directory[0]) {
        con_printf("\nOK to install to directory %s ? ", target_directory);
        if (ask_yes_no_quit())
            return;
    }
    con_printf("\nEnter the install directory (blank = current): ");
    input_line(work_text, 510);
    if (input_ended())
        plat_exit(1);
    trim_blanks(work_text);
    size_t n = strlen(work_text);
    if (n) {
        // A typed C:\OUT becomes C:\OUT\, while blank input skips this and stores an empty
        // target_directory.
        if (work_text[n - 1] != '\\') {
            work_text[n] = '\\';
            work_text[n + 1] = 0;
            n++;
        }
        upcase_user_directory(work_text);
    }
    // target_directory outlives this call and work_text is shared, so the text gets its own
    // allocation.
    char *copy = (char *)plat_alloc(n + 1);
    if (!copy)
        fatal_error("Out of memory");
    memcpy(copy, work_text, n + 1);
    target_directory = copy;
}

// With switches e or x together with t: the whole archive is tested before anything is written.
static void test_pre_pass(void)
{
    // walk_entries must start at the same header as this pass, so the position is saved here and
    // restored at the end.
    long first_header = fs_tell(archive.file);
    while (read_header(0))
        test_entry();
    if (totals.error_count)
        fatal_error("Found %5d error(s)!", (int)totals.error_count);
    fs_seek(archive.file, first_header, 0);
}

static void walk_entries(void)
{
    while (read_header(0)) {
        poll_keyboard();
        // Unselected entries count too, so the listed number is the entry's place in the archive:
        // if just the third one matches, it is shown as 003.
        totals.entries_seen++;
        bool selected = entry_is_selected() != 0;
        if (process_mode == MODE_LIST) {
            if (selected) {
                // Must come before the count is raised, because a count of zero is what makes
                // print_list_line print the head.
                print_list_line(totals.entries_seen);
                totals.entries_processed++;
            }
            skip_entry_data();
        } else if (!selected) {
            skip_entry_data();
        } else if ((process_mode == MODE_EXTRACT ? extract_entry() : test_entry()) != 0) {
            totals.entries_processed++;
        }
    }
}

static void print_summary(void)
{
    // print_list_line gathers the byte totals, so they are shown for a listing alone; one without
    // matches gets the plain count of 0.
    if (process_mode == MODE_LIST && totals.entries_processed > 0) {
        uint16_t ratio =
            ratio_thousandths((int32_t)totals.compressed_total, (int32_t)totals.original_total);
        con_printf("------------ ---------- ---------- -----\n");
        con_printf("%6ld files %10ld %10ld %u.%03u\n", (long)totals.entries_processed,
                   (long)(int32_t)totals.original_total, (long)(int32_t)totals.compressed_total,
                   (unsigned)(ratio / 1000), (unsigned)(ratio % 1000));
    } else {
        con_printf("%6ld file(s)\n", (long)totals.entries_processed);
    }
}

void run_archive(void)
{
    if (options.display_program) {
        process_mode = MODE_STARTING;
        strcpy(header.entry_name, "+");
        progress_total = 0;
        header.compressed_size = 0;
        progress_step(0);
    }

    archive.file = open_file(own_path, "rb");
    if (!archive.file)
        fatal_error("Can't open %s", own_path);
    fs_set_buffer(archive.file, stream_buffer, sizeof stream_buffer);
    bool stub_damaged = locate_archive();
    if (!read_header(1))
        fatal_error("Bad archive header");

    const char *comment_text = header.entry_comment;
    // Has to run before the options are checked below; the text it returns is what gets shown as
    // the archive comment.
    if (!arguments_given)
        comment_text = parse_builtin_command_line(comment_text);
    // The result of locate_archive is held until here so that skip_checks from the built-in
    // command line can still apply.
    if (stub_damaged && !options.skip_checks)
        fatal_error("Damaged self-extractor. Could be virus damage.");

    // The questions further down are printed on the console, so it stays visible unless they are
    // answered in advance.
    if (options.quiet_console && !options.assume_yes)
        options.quiet_console = false;
    if (options.quiet_console)
        con_redirect_to_null();
    if (options.process_win95)
        long_names_in_use = false;

    print_banner();
    con_printf("Processing archive: %s\n", own_path);
    banner_shown = true;
    char date[20];
    format_date_time(date, header.modified_time);
    con_printf("Archive date      : %s\n", date);
    if (options.raw_comments)
        con_printf("%s", comment_text);
    else
        print_comment(comment_text);

    settle_mode();
    if (options.unscramble && !options.garble_password[0])
        fatal_error("Password missing");
    // "*.*" matches every base name, even one without a dot, because match_after_star accepts a
    // remaining ".*" at once.
    if (options.file_argument_count == 0)
        options.file_arguments[options.file_argument_count++] = "*.*";
    upcase_user_directory(target_directory);
    for (int i = 0; i < options.file_argument_count; i++) {
        // strncpy leaves no terminating zero when the argument fills the buffer, hence the next
        // line. add_selection stores a copy, so work_text is free for the next argument.
        strncpy(work_text, options.file_arguments[i], sizeof work_text - 1);
        work_text[sizeof work_text - 1] = 0;
        upcase_if_short_names(work_text);
        add_selection(work_text);
    }

    if (process_mode == MODE_EXTRACT && !options.assume_yes && !options.no_extract_question) {
        con_printf("\nContinue extraction? ");
        if (!ask_yes_no_quit())
            plat_exit(1);
    }
    if (options.ask_directory)
        ask_install_directory();
    // Done ahead of the test pass and the walk, so a failed check ends the run before any entry is
    // extracted.
    if (archive.archive_secured && !options.skip_checks) {
        if (verify_security_envelope(&archive, archive.envelope_position,
                                     envelope_signature_text) != 0) {
            pause_seconds(5);
            fatal_error("\n*** Damaged KOV-SECURED archive!");
        }
        envelope_verified = true;
    }
    if (process_mode == MODE_EXTRACT && options.cmd_test)
        test_pre_pass();

    walk_entries();
    print_summary();
    fs_close(archive.file);
    archive.file = nullptr;

    if (envelope_verified)
        con_printf("\n*** Valid KOV-SECURITY envelope signature:\n*** %s\n",
                   envelope_signature_text);
    if (options.display_program) {
        process_mode = MODE_FINISHED;
        progress_step(0);
    }
}
