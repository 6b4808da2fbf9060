// The stand-in for the DOS services. Everything outside platform/ reaches the operating
// system only through these functions, so that another layer (the MS-DOS one) can replace
// platform/posix/ without touching the rest. All paths given here are DOS paths ('\'
// separators, optional drive prefix); the layer turns them into host paths itself.
#ifndef KOV_PLATFORM_PLATFORM_H
#define KOV_PLATFORM_PLATFORM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// ---- start-up, exit, signals -------------------------------------------------------------

// The words of the command line in the layer's own text form: Windows replaces them with
// UTF-8 words read from its wide command line; the others keep what they were given.
void plat_arguments(int *argc, char ***argv);

// First thing of a run: the standard handles are made safe to use (on the host, a closed
// one is held by the null device, so that no file opened later takes its place).
void plat_startup(void);

// DOS version as service 30h reports it: major in the low byte, minor in the high byte.
// The host answers 7.10 unless KOVSFX_DOS_VERSION says "major.minor".
uint16_t plat_dos_version(void);

// The program's own path (argument word 0 rule of the host) into buf; returns its length.
int plat_own_path(const char *argv0, char *buf, int size);

// Registers the one function run at every exit (normal, fatal or break).
void plat_at_exit(void (*fn)(void));

// Ends the run with the exit code; the registered exit function runs first (once).
[[noreturn]] void plat_exit(int code);

// Ends at once, from a signal handler: no exit function, no buffered I/O.
[[noreturn]] void plat_exit_now(int code);

// Installs the Ctrl-Break handler, or ignores the break when fn is null. On the host the
// break is SIGINT, and SIGTERM, SIGHUP and SIGQUIT end a run the same way.
void plat_set_break_handler(void (*fn)(int));

// For tests and fuzzers: when set, plat_exit calls this instead of ending the process.
// The hook must not return (it longjmps back into the harness).
extern void (*plat_exit_hook)(int code);

// ---- console ---------------------------------------------------------------------------

// The one printf-like console output: %s %c %d %u %ld %lu %lX with flags, width, precision.
// Pass 32-bit values to %ld as long.
void con_printf(const char *fmt, ...);
void con_vprintf(const char *fmt, va_list ap);
// Writes a text as it is; safe inside a signal handler.
void con_write(const char *text);
// Writes n bytes of console text with the platform's line ends (con_vprintf goes through it).
void con_write_bytes(const char *text, size_t n);
// Reads one character of standard input: 0..255, or -1 at the end of input.
int con_getchar(void);
// True when standard input is a character device in raw mode (or cannot be queried).
int con_stdin_is_raw(void);
// Keyboard status (service 0Bh): nonzero when a key is waiting.
int con_key_waiting(void);
// Sends standard output to the NUL device, and gives the console back.
int con_redirect_to_null(void);
void con_restore(void);

// Waits whole seconds.
void plat_sleep_seconds(unsigned seconds);

// ---- memory ----------------------------------------------------------------------------

void *plat_alloc(size_t size);
// Gives back what plat_alloc took (a fresh run in the same process, and fuzzing).
void plat_free(void *block);

// ---- the data window ---------------------------------------------------------------------

// The decoder's window of KOV_WINDOW_SIZE bytes: the history matches copy from and the output
// collected until it is written. On DOS it is a memory block outside the data segment, so the
// decoder reaches it only through these services. Positions outside the window are ignored.
uint8_t window_get(unsigned pos);
void window_put(unsigned pos, uint8_t byte);
// Copies n bytes inside the window, upwards byte after byte (an overlap repeats them).
void window_copy(unsigned dst, unsigned src, unsigned n);
// Copies n bytes from position pos of the window into buf.
void window_read(unsigned pos, uint8_t *buf, unsigned n);
// The window's address where plain pointers reach it (the host), or null (DOS). Behind the
// window lie WINDOW_SLACK more bytes that fast copies may step into.
enum { WINDOW_SLACK = 1024 };
#ifdef KOV_FAR_WINDOW
uint8_t *window_base(void);
#else
// Never null here: the decoder's loops then test for it nowhere.
__attribute__((returns_nonnull)) uint8_t *window_base(void);
#endif

// ---- buffered streams ------------------------------------------------------------------

typedef struct FileStream FileStream;

// Opens a stream: mode "rb", "rb+", "wb" or "w" (text mode; the host's line ends are kept).
// "wb" and "w" make an output stream: DOS writes the named file itself; the host writes a new
// hidden file beside it (created exclusively, never through a link) that fs_close renames
// over the name, so a file, link or FIFO there is replaced, never written through. Neither
// opens a directory or a read-only file for writing; the host never writes a file that a
// stream of the run has open for reading.
FileStream *fs_open(const char *dos_path, const char *mode);
// Closes a stream, flushing what it holds (the host puts an output in place); 0 or -1 (when
// the flush or the rename failed: nothing then takes the name).
int fs_close(FileStream *f);
// Closes the stream's descriptor without flushing (the host removes an output's hidden file);
// safe inside a signal handler. fs_close afterwards gives back the record.
void fs_abandon(FileStream *f);
// 1 when an output stream takes its name only at fs_close (the host): its stamps and
// attributes then go through the open stream, and an ended run leaves nothing under the name
// to delete. 0 when it writes the named file in place (DOS).
int fs_output_replaces_target(void);
// Sets the attributes (bits of 0x27) of an open output stream's file; 0 or -1 (also where
// the platform has no such service: DOS sets them by path after the close).
int fs_set_attributes(FileStream *f, uint16_t attributes);
// Gives the stream a caller-supplied buffer (reads go through it in whole chunks).
void fs_set_buffer(FileStream *f, void *buf, size_t size);
// Reads up to n bytes; returns the count read (0 at the end of the file).
size_t fs_read(FileStream *f, void *buf, size_t n);
// Reads one byte: 0..255, or -1 at the end of the file.
int fs_getc(FileStream *f);
// Writes n bytes; returns the count written.
size_t fs_write(FileStream *f, const void *buf, size_t n);
// Writes one character; returns it, or -1 on failure.
int fs_putc(FileStream *f, int c);
// Seeks: whence 0 = from the start, 1 = from the current position; 0 or -1.
int fs_seek(FileStream *f, long offset, int whence);
// The current position.
long fs_tell(FileStream *f);
// The DOS handle of the stream (the descriptor on the host), for the time services.
int fs_handle(FileStream *f);

// ---- DOS file services (classic) -------------------------------------------------------

// 4300h / 4301h: the attribute word, or -1.
int dos_get_attributes(const char *dos_path);
int dos_set_attributes(const char *dos_path, uint16_t attributes);
int dos_make_directory(const char *dos_path);               // 39h: 0 or -1
int dos_rename(const char *old_path, const char *new_path); // 56h: 0 or -1
int dos_delete(const char *dos_path);                       // 41h: 0 or -1
// 5700h / 5701h on an open stream's handle: packed date-time (date in the high word).
int dos_get_file_time(int handle, uint32_t *stamp);
int dos_set_file_time(int handle, uint32_t stamp);

// ---- entries of the platform's own kind of host -----------------------------------------

// 1 where file names are case-sensitive (the POSIX hosts): the user's own paths then keep
// their case under classic names too. 0 on DOS and Windows, whose names have no case.
int plat_names_have_case(void);

// The host OS number whose entries this platform takes as its own beside the DOS and Windows
// ones (names and text kept 8-bit, the access mode restored as permission bits), or -1.
int plat_own_host_os(void);
// Gives a file or directory an entry's permission bits, never set-user-ID, set-group-ID or
// sticky, the umask applied unless the process is root: through the open output stream f
// when given, else by path but never through a link. 0 or -1.
int plat_set_permissions(const char *dos_path, FileStream *f, unsigned mode);

// ---- DOS long-file-name services -------------------------------------------------------

int lfn_volume_supports_long_names(const char *root); // 71A0h: 1 or 0
int lfn_get_attributes(const char *dos_path);         // 7143h get: attributes or -1
int lfn_set_attributes(const char *dos_path, uint16_t attributes);
int lfn_create(const char *dos_path, unsigned open_flags); // 716Ch: handle or -1
void lfn_close_handle(int handle);
int lfn_short_path_name(const char *dos_path, char *buf, int size); // 7160h: length or 0
int lfn_make_directory(const char *dos_path);                       // 7139h
int lfn_rename(const char *old_path, const char *new_path);         // 7156h
int lfn_delete(const char *dos_path);                               // 7141h
int lfn_set_access_time(int handle, uint32_t stamp);                // 5705h
int lfn_set_creation_time(int handle, uint32_t stamp);              // 5707h

// ---- drives, directories, commands -----------------------------------------------------

// The current drive and directory as a DOS path, ending without a separator; 0 or -1.
int plat_get_current_directory(char *buf, int size);
int plat_set_drive(int drive); // 0 = A
int plat_change_directory(const char *dos_path);
// Runs a command through the command interpreter (COMSPEC, else /bin/sh) and waits.
int plat_run_command(const char *command);
// Runs a program directly (no shell) with the given argument words; waits. The program is
// looked up in the current directory first, then on the search path.
int plat_run_program(const char *program, const char *const *args, int count);

// The one conversion of a DOS path into a host path; returns 0, or -1 when it does not fit.
int plat_host_path(const char *dos_path, char *buf, int size);

// Why this platform's file system would take a stored name (relative, free of "..") for
// something other than a path below the target directory, or null. The reason ends in ", ".
const char *plat_unsafe_name_reason(const char *target_directory, const char *name);

// A stored name or comment of an entry from a DOS or Windows host (host_os), in place, as the
// layer's own text; size is the buffer's. Layers that work in the stored bytes keep them.
void plat_stored_text(char *text, int size, unsigned host_os);

#endif
