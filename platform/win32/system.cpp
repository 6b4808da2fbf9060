// Start-up, exit, the break events, pauses, memory, the own path, directories and child
// programs on Windows, and the conversions of text that the other pieces share.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include "common/format.h"
#include "common/text.h"

#include <stdlib.h>
#include <string.h>

// ---- text ------------------------------------------------------------------------------

int win_wide(const char *text, wchar_t *out, int size)
{
    if (!text || !out || size <= 0)
        return -1;
    if (!text[0]) {
        out[0] = 0;
        return 0;
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
    return n > 0 ? 0 : -1;
}

// Converts and cuts at a character boundary: never half of a UTF-8 sequence at the end.
static int narrow_from(const wchar_t *text, int length, char *out, int size)
{
    if (size <= 0)
        return 0;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, size - 1, nullptr, nullptr);
    while (n <= 0 && length > 0) {
        // Too long: drop characters from the end until it fits (a surrogate pair whole).
        length--;
        if (length > 0 && text[length] >= 0xDC00 && text[length] <= 0xDFFF)
            length--;
        n = length > 0
                ? WideCharToMultiByte(CP_UTF8, 0, text, length, out, size - 1, nullptr, nullptr)
                : 0;
    }
    if (n < 0)
        n = 0;
    out[n] = 0;
    return n;
}

int win_narrow(const wchar_t *text, char *out, int size)
{
    return narrow_from(text, text ? (int)wcslen(text) : 0, out, size);
}

int win_path(const char *dos_path, wchar_t *out)
{
    return dos_path ? win_wide(dos_path, out, WIN_PATH_SIZE) : -1;
}

const wchar_t *win_env(const wchar_t *name, wchar_t *buf, int size)
{
    DWORD n = GetEnvironmentVariableW(name, buf, (DWORD)size);
    return n > 0 && n < (DWORD)size ? buf : nullptr;
}

// Stored names and comments are bytes in a code page: the OEM one (the console's, 437 in the
// United States) for entries made on MS-DOS, the ANSI one for entries made on Windows.
void plat_stored_text(char *text, int size, unsigned host_os)
{
    if (!text || size <= 0)
        return;
    bool plain = true;
    for (const char *p = text; *p; p++)
        if ((unsigned char)*p >= 0x80)
            plain = false;
    if (plain)
        return;
    UINT code_page = host_os == KOV_HOST_MSDOS ? CP_OEMCP : CP_ACP;
    wchar_t wide[KOV_MAX_BASIC_HEADER];
    int n = MultiByteToWideChar(code_page, 0, text, -1, wide, KOV_MAX_BASIC_HEADER);
    if (n <= 0)
        return;
    narrow_from(wide, n - 1, text, size);
}

// ---- start-up and exit -----------------------------------------------------------------

void (*plat_exit_hook)(int code) = nullptr;

static void (*exit_function)(void) = nullptr;
static void (*break_function)(int) = nullptr;
static volatile LONG ending = 0;
static HANDLE main_thread;

void plat_startup(void)
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    // Failures of the system's own dialogs (a missing floppy) become ordinary errors.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    win_console_startup();
}

uint16_t plat_dos_version(void)
{
    wchar_t wide[32];
    char text[32];
    const wchar_t *v = win_env(L"KOVSFX_DOS_VERSION", wide, 32);
    return parse_dos_version(v && win_narrow(v, text, sizeof text) ? text : nullptr, 7 | 10 << 8);
}

int plat_own_path(const char *argv0, char *buf, int size)
{
    (void)argv0;
    if (!buf || size <= 0)
        return 0;
    wchar_t path[WIN_PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, path, WIN_PATH_SIZE);
    if (n == 0 || n >= WIN_PATH_SIZE)
        return 0;
    return win_narrow(path, buf, size);
}

void plat_at_exit(void (*fn)(void))
{
    exit_function = fn;
}

void plat_exit(int code)
{
    InterlockedExchange(&ending, 1);
    void (*fn)(void) = exit_function;
    exit_function = nullptr; // once, also when fn itself ends the run
    if (fn)
        fn();
    if (plat_exit_hook) {
        InterlockedExchange(&ending, 0);
        plat_exit_hook(code);
    }
    ExitProcess((UINT)code);
}

void plat_exit_now(int code)
{
    InterlockedExchange(&ending, 1);
    // From the handler's thread: nothing of the run may run again, no library clean-up.
    TerminateProcess(GetCurrentProcess(), (UINT)code);
    ExitProcess((UINT)code);
}

// Windows ends no child with its parent: every child program joins this job, and a break
// ends the job, so the child in progress goes with the stub, and so does whatever it
// started. A normal end only closes the job: what a post-extraction command left running in
// the background carries on.
static HANDLE child_job;
// The child being waited for, ended by a break also when it could not join the job.
static HANDLE running_child;
// Held while a child is started and joined: a break waits for it, so that it never leaves a
// child behind that is still suspended or not yet known.
static SRWLOCK child_lock = SRWLOCK_INIT;

// Runs on a thread of its own: the main thread is held first, so that the clean-up meets no
// half-done step, then the children end and the break function ends the process.
static BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    void (*fn)(int) = break_function;
    if (!fn || InterlockedCompareExchange(&ending, 1, 0) != 0)
        return TRUE; // ignored, or the run is already ending
    // Never released: the process ends.
    AcquireSRWLockExclusive(&child_lock);
    if (main_thread)
        SuspendThread(main_thread);
    if (child_job)
        TerminateJobObject(child_job, 1);
    if (running_child)
        TerminateProcess(running_child, 1);
    fn(2);
    return TRUE;
}

void plat_set_break_handler(void (*fn)(int))
{
    static bool installed;
    break_function = fn;
    if (!installed)
        installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void plat_sleep_seconds(unsigned seconds)
{
#ifdef KOV_FUZZ
    (void)seconds;
    return;
#endif
    Sleep(seconds * 1000u);
}

// ---- drives and directories ------------------------------------------------------------

int plat_host_path(const char *dos_path, char *buf, int size)
{
    if (!dos_path || !buf || size <= 0)
        return -1;
    size_t n = strlen(dos_path);
    if (n >= (size_t)size)
        return -1;
    memcpy(buf, dos_path, n + 1);
    return 0;
}

int plat_get_current_directory(char *buf, int size)
{
    wchar_t path[WIN_PATH_SIZE];
    DWORD n = GetCurrentDirectoryW(WIN_PATH_SIZE, path);
    if (!buf || size <= 0 || n == 0 || n >= WIN_PATH_SIZE)
        return -1;
    // The root keeps its separator ("C:\"); every other directory ends without one.
    if (n > 3 && path[n - 1] == L'\\')
        path[n - 1] = 0;
    return win_narrow(path, buf, size) > 0 ? 0 : -1;
}

int plat_set_drive(int drive)
{
    if (drive < 0 || drive >= 26)
        return -1;
    wchar_t root[3] = {(wchar_t)(L'A' + drive), L':', 0};
    return SetCurrentDirectoryW(root) ? 0 : -1;
}

int plat_change_directory(const char *dos_path)
{
    wchar_t path[WIN_PATH_SIZE];
    if (win_path(dos_path, path) != 0)
        return -1;
    if (!path[0])
        return 0;
    return SetCurrentDirectoryW(path) ? 0 : -1;
}

// ---- child programs --------------------------------------------------------------------

// Starts the program with the command line and waits; its exit code, or -1.
static int run_and_wait(const wchar_t *program, wchar_t *command_line)
{
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    // The child writes where the stub writes (the null device while the console is quiet).
    HANDLE std[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE h : std)
        if (h && h != INVALID_HANDLE_VALUE)
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = std[0];
    si.hStdOutput = std[1];
    si.hStdError = std[2];
    PROCESS_INFORMATION pi;
    AcquireSRWLockExclusive(&child_lock);
    if (!child_job)
        child_job = CreateJobObjectW(nullptr, nullptr);
    // Suspended until it is in the job, so that nothing it starts escapes the job. Where it
    // cannot join (a job of the stub's own that allows none inside), it runs all the same.
    bool started = CreateProcessW(program, command_line, nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                  nullptr, nullptr, &si, &pi) != 0;
    if (started) {
        if (child_job)
            AssignProcessToJobObject(child_job, pi.hProcess);
        if (ResumeThread(pi.hThread) == (DWORD)-1) {
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hProcess);
            started = false;
        } else {
            running_child = pi.hProcess;
        }
        CloseHandle(pi.hThread);
    }
    ReleaseSRWLockExclusive(&child_lock);
    if (!started)
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code))
        code = (DWORD)-1;
    AcquireSRWLockExclusive(&child_lock);
    running_child = nullptr;
    ReleaseSRWLockExclusive(&child_lock);
    CloseHandle(pi.hProcess);
    return (int)code;
}

enum { COMMAND_LINE_SIZE = 32768 };

// A command line being put together; `fits` turns false for good once a piece does not fit.
struct CommandLine {
    wchar_t *text;
    int n;
    bool fits;
};

static void append(CommandLine *line, const wchar_t *text, int count)
{
    if (count < 0)
        count = (int)wcslen(text);
    if (!line->fits || line->n + count >= COMMAND_LINE_SIZE) {
        line->fits = false;
        return;
    }
    memcpy(line->text + line->n, text, (size_t)count * sizeof(wchar_t));
    line->n += count;
    line->text[line->n] = 0;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it is empty
// or holds a blank, a tab or a quote; a quote is escaped with a backslash, and the
// backslashes in front of a quote (also the closing one) are doubled.
static void append_argument(CommandLine *line, const wchar_t *arg)
{
    if (arg[0] && !wcspbrk(arg, L" \t\n\v\"")) {
        append(line, arg, -1);
        return;
    }
    append(line, L"\"", 1);
    for (const wchar_t *p = arg;; p++) {
        int slashes = 0;
        while (*p == L'\\') {
            slashes++;
            p++;
        }
        int doubled = *p == 0 || *p == L'"' ? 2 * slashes : slashes;
        for (int i = 0; i < doubled; i++)
            append(line, L"\\", 1);
        if (*p == 0)
            break;
        if (*p == L'"')
            append(line, L"\\", 1);
        append(line, p, 1);
    }
    append(line, L"\"", 1);
}

// A command line that starts with the program's name (argument word 0).
static bool start_line(CommandLine *line, const wchar_t *name)
{
    line->text = (wchar_t *)malloc(COMMAND_LINE_SIZE * sizeof(wchar_t));
    line->n = 0;
    line->fits = line->text != nullptr;
    if (line->text) {
        line->text[0] = 0;
        append_argument(line, name);
    }
    return line->text != nullptr;
}

// Runs the program with the line when all of it fitted, and lets the line go.
static int finish_line(CommandLine *line, const wchar_t *program)
{
    int rc = line->fits ? run_and_wait(program, line->text) : -1;
    free(line->text);
    return rc;
}

int plat_run_command(const char *command)
{
    if (!command)
        return -1;
    wchar_t shell[WIN_PATH_SIZE], text[WIN_PATH_SIZE];
    const wchar_t *program = win_env(L"COMSPEC", shell, WIN_PATH_SIZE);
    CommandLine line;
    if (win_wide(command, text, WIN_PATH_SIZE) != 0 ||
        !start_line(&line, program ? program : L"cmd.exe"))
        return -1;
    append(&line, L" /C ", 4);
    append(&line, text, -1);
    return finish_line(&line, program);
}

static bool is_plain_file(const wchar_t *path)
{
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A name with a directory part as it is; a bare name in the current directory first, then in
// each directory of PATH. 0, or -1 when there is none.
static int find_program(const wchar_t *name, wchar_t *out)
{
    size_t len = wcslen(name);
    if (len >= WIN_PATH_SIZE)
        return -1;
    if (wcspbrk(name, L"\\/:")) {
        memcpy(out, name, (len + 1) * sizeof(wchar_t));
        return is_plain_file(out) ? 0 : -1;
    }
    DWORD n = GetFullPathNameW(name, WIN_PATH_SIZE, out, nullptr);
    if (n > 0 && n < WIN_PATH_SIZE && is_plain_file(out))
        return 0;
    wchar_t *search = (wchar_t *)malloc(COMMAND_LINE_SIZE * sizeof(wchar_t));
    if (!search)
        return -1;
    int rc = -1;
    if (win_env(L"PATH", search, COMMAND_LINE_SIZE)) {
        for (wchar_t *p = search; rc != 0 && *p;) {
            wchar_t *end = wcschr(p, L';');
            size_t dir_len = end ? (size_t)(end - p) : wcslen(p);
            if (dir_len > 0 && dir_len + 1 + len < WIN_PATH_SIZE) {
                memcpy(out, p, dir_len * sizeof(wchar_t));
                size_t at = dir_len;
                if (out[at - 1] != L'\\' && out[at - 1] != L'/')
                    out[at++] = L'\\';
                memcpy(out + at, name, (len + 1) * sizeof(wchar_t));
                if (is_plain_file(out))
                    rc = 0;
            }
            if (!end)
                break;
            p = end + 1;
        }
    }
    free(search);
    return rc;
}

int plat_run_program(const char *program, const char *const *args, int count)
{
    if (!program || count < 0 || (count > 0 && !args))
        return -1;
    wchar_t name[WIN_PATH_SIZE], path[WIN_PATH_SIZE], arg[WIN_PATH_SIZE];
    CommandLine line;
    if (win_path(program, name) != 0 || !name[0] || find_program(name, path) != 0 ||
        !start_line(&line, name))
        return -1;
    for (int i = 0; i < count; i++) {
        if (win_wide(args[i], arg, WIN_PATH_SIZE) != 0) {
            line.fits = false;
            break;
        }
        append(&line, L" ", 1);
        append_argument(&line, arg);
    }
    return finish_line(&line, path);
}

// ---- command line ----------------------------------------------------------------------

// The C runtime's own reading of the wide command line (what a wide entry point is given).
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int glob, int *info);

void plat_arguments(int *argc, char ***argv)
{
    int count = 0, info = 0;
    wchar_t **wide = nullptr, **env = nullptr;
    if (__wgetmainargs(&count, &wide, &env, 0, &info) != 0 || !wide)
        return;
    char **words = (char **)malloc(sizeof(char *) * ((size_t)count + 1));
    if (!words)
        return;
    for (int i = 0; i < count; i++) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        words[i] = (char *)malloc(size > 0 ? (size_t)size : 1);
        if (!words[i])
            return;
        words[i][0] = 0;
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, words[i], size, nullptr, nullptr);
    }
    words[count] = nullptr;
    *argc = count;
    *argv = words;
}
