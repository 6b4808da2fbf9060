// Start-up, exit, Ctrl-Break, memory, the environment, drives and directories, and running
// programs (4B00h) in the MS-DOS build.
#include "platform/dos/dos.h"
#include "platform/platform.h"

#include <string.h>

extern "C" {
uint16_t dos_psp_segment;
uint16_t dos_data_segment;
void (*dos_break_function)(int);
int main(int argc, char **argv);
// From the linker script: the constructors, and the free room between .bss and the stack.
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
extern char __heap_start[];
extern char __heap_end[];
}

void (*plat_exit_hook)(int code);

enum {
    NAME_SIZE = 128,
    MAX_WORDS = 64,
    TAIL_SIZE = 128,
    PSP_TAIL = 0x80,
    PSP_ENV = 0x2C,
    PSP_MEMORY_END = 2
};

static uint16_t dos_version;
static void (*exit_function)(void);
static char *heap_next = __heap_start;
static char tail[TAIL_SIZE];
static char *words[MAX_WORDS + 1];

int dos_service(unsigned service, DosRegs *regs)
{
    DosSegs s{};
    s.es = s.ds = dos_data_segment;
    return dos_call(service, regs, &s);
}

const DosRegs *dos_query(unsigned service)
{
    static DosRegs r;
    dos_service(service, &r);
    return &r;
}

int dos_request(unsigned service, unsigned bx, uint32_t cx_dx)
{
    DosRegs r{};
    r.bx = (uint16_t)bx;
    r.cx = (uint16_t)(cx_dx >> 16);
    r.dx = (uint16_t)cx_dx;
    return dos_service(service, &r) ? -1 : r.ax;
}

int dos_open_on_handle(const char *device, unsigned open_service, uint16_t handle)
{
    int opened = dos_request(open_service, 0, near_offset(device));
    if (opened < 0 || opened == handle)
        return opened < 0 ? -1 : 0;
    int failed = dos_request(0x4600, (unsigned)opened, (uint32_t)handle << 16) < 0;
    dos_close((uint16_t)opened);
    return failed ? -1 : 0;
}

int far_text_copy(uint16_t segment, uint16_t offset, char *buf, int size)
{
    int n = 0;
    char c;
    while (n < size - 1 && (c = (char)far_peek(segment, (uint16_t)(offset + n))) != 0)
        buf[n++] = c;
    buf[n] = 0;
    return n;
}

static uint16_t psp_word(unsigned offset)
{
    return (uint16_t)(far_peek(dos_psp_segment, (uint16_t)offset) |
                      far_peek(dos_psp_segment, (uint16_t)(offset + 1)) << 8);
}

// The environment block holds NAME=value strings, each NUL-terminated, up to an empty one:
// the offset of the string behind the one at `at`.
static uint16_t next_env_string(uint16_t env, uint16_t at)
{
    while (far_peek(env, at))
        at++;
    return (uint16_t)(at + 1);
}

int env_lookup(const char *name, char *buf, int size)
{
    uint16_t env = psp_word(PSP_ENV);
    size_t len = strlen(name);
    for (uint16_t at = 0; env && far_peek(env, at); at = next_env_string(env, at)) {
        size_t i = 0;
        while (i < len && far_peek(env, (uint16_t)(at + i)) == (uint8_t)name[i])
            i++;
        if (i == len && far_peek(env, (uint16_t)(at + i)) == '=')
            return far_text_copy(env, (uint16_t)(at + i + 1), buf, size);
    }
    return -1;
}

// Splits the command tail into words: blanks and tabs separate them, and a stretch in double
// quotes keeps its blanks (the quotes themselves are dropped).
static int split_tail(void)
{
    unsigned n = far_peek(dos_psp_segment, PSP_TAIL);
    if (n > 127)
        n = 127;
    unsigned i = 0;
    for (; i < n; i++) {
        char c = (char)far_peek(dos_psp_segment, (uint16_t)(PSP_TAIL + 1 + i));
        if (c == '\r')
            break;
        tail[i] = c;
    }
    tail[i] = 0;

    static char empty[1];
    int count = 0;
    words[count++] = empty; // word 0: the own path is learnt from the environment instead
    char *in = tail, *out = tail;
    while (*in) {
        while (*in == ' ' || *in == '\t')
            in++;
        if (!*in || count == MAX_WORDS)
            break;
        words[count++] = out;
        bool quoted = false;
        for (; *in && (quoted || (*in != ' ' && *in != '\t')); in++) {
            if (*in == '"')
                quoted = !quoted;
            else
                *out++ = *in;
        }
        // The word's end may overwrite the separator that follows it, never an unread byte.
        if (*in)
            in++;
        *out++ = 0;
    }
    words[count] = nullptr;
    return count;
}

#ifdef KOV_DOS_STACK_PROBE
// The measuring build: the free stack is filled with a pattern at start, and the exit tells
// how deep the run went into it.
enum { STACK_PATTERN = 0xA5, STACK_TOP = 0xFFF0 };

static void stack_fill(void)
{
    char here;
    for (char *p = __heap_end; p < &here - 64; p++)
        *p = (char)STACK_PATTERN;
}

static void stack_report(void)
{
    const char *p = __heap_end;
    while (p < (const char *)STACK_TOP && *p == (char)STACK_PATTERN)
        p++;
    con_printf("Stack used: %u bytes\n", (unsigned)(STACK_TOP - (uintptr_t)p));
}
#endif

void dos_start(void)
{
#ifdef KOV_DOS_STACK_PROBE
    stack_fill();
#endif
    dos_version = dos_query(0x3000)->ax;
    if (window_init() != 0) {
        con_write("Not enough memory\n");
        plat_exit_now(1);
    }
    int argc = split_tail();
    for (void (**f)(void) = __init_array_start; f < __init_array_end; f++)
        (*f)();
    plat_exit(main(argc, words));
}

void plat_startup(void)
{
    // A standard handle that the parent closed would be taken by the next file opened:
    // NUL holds it instead.
    for (uint16_t handle = 0; handle <= 2; handle++)
        if (dos_request(0x4400, handle, 0) < 0)
            dos_open_on_handle("NUL", 0x3D02, handle);
}

uint16_t plat_dos_version(void)
{
    return dos_version;
}

int plat_own_path(const char *, char *buf, int size)
{
    unsigned major = dos_version & 0xFF, minor = dos_version >> 8;
    if (major >= 3) {
        // Behind the environment strings: an empty string, a count word, then the path.
        uint16_t env = psp_word(PSP_ENV);
        if (!env)
            return 0;
        uint16_t at = 0;
        while (far_peek(env, at))
            at = next_env_string(env, at);
        return far_text_copy(env, (uint16_t)(at + 3), buf, size);
    }
    if (major == 2 && minor == 11) {
        // DOS 2.11 leaves the program's name 56 paragraphs below the end of memory.
        uint16_t segment = (uint16_t)(psp_word(PSP_MEMORY_END) - 0x38);
        int n = far_text_copy(segment, 9, buf, size);
        if (n >= 4 && memcmp(buf + n - 4, ".EXE", 4) == 0)
            return n;
    }
    return 0;
}

void plat_at_exit(void (*fn)(void))
{
    exit_function = fn;
}

void plat_exit_now(int code)
{
#ifdef KOV_DOS_STACK_PROBE
    stack_report();
#endif
    con_flush();
    dos_query(0x4C00 | (code & 0xFF));
    for (;;) {
    }
}

void plat_exit(int code)
{
    if (plat_exit_hook)
        plat_exit_hook(code);
    void (*fn)(void) = exit_function;
    exit_function = nullptr;
    if (fn)
        fn();
    plat_exit_now(code);
}

void plat_set_break_handler(void (*fn)(int))
{
    // A null handler still takes the vector: DOS's own would end the run without clean-up.
    dos_break_function = fn;
    DosRegs r{};
    DosSegs s{};
    s.es = dos_data_segment;
    __asm__("movw %%cs, %0" : "=r"(s.ds));
    r.dx = (uint16_t)(uintptr_t)&dos_break_entry;
    dos_call(0x2523, &r, &s);
}

void *plat_alloc(size_t size)
{
    size = (size + 1) & ~(size_t)1;
    if (size > (size_t)(__heap_end - heap_next))
        return nullptr;
    void *p = heap_next;
    heap_next += size;
    return p;
}

int plat_get_current_directory(char *buf, int size)
{
    enum { DOS_DIRECTORY_SIZE = 64 };
    if (!buf || size < 3 + DOS_DIRECTORY_SIZE)
        return -1;
    buf[0] = (char)('A' + (dos_query(0x1900)->ax & 0xFF));
    buf[1] = ':';
    buf[2] = '\\';
    DosRegs r{};
    r.si = near_offset(buf + 3);
    return dos_service(0x4700, &r) ? -1 : 0;
}

int plat_set_drive(int drive)
{
    if (drive < 0 || drive >= 26)
        return -1;
    dos_request(0x0E00, 0, (unsigned)drive); // its answer is not needed
    return 0;
}

int plat_change_directory(const char *dos_path)
{
    return dos_request(0x3B00, 0, near_offset(dos_path)) < 0 ? -1 : 0;
}

int plat_host_path(const char *dos_path, char *buf, int size)
{
    size_t n = strlen(dos_path);
    if (!buf || n >= (size_t)size)
        return -1;
    memcpy(buf, dos_path, n + 1);
    return 0;
}

void plat_arguments(int *, char ***) {}

const char *plat_unsafe_name_reason(const char *, const char *)
{
    return nullptr;
}

// DOS works in the stored bytes themselves.
void plat_stored_text(char *, int, unsigned) {}

// Runs a program file with a command tail (at most 126 characters); its exit code, or -1.
static int exec_program(const char *path, const char *text)
{
    size_t n = strlen(text);
    if (n > 126)
        return -1;
    char command_tail[128];
    command_tail[0] = (char)n;
    memcpy(command_tail + 1, text, n);
    command_tail[n + 1] = '\r';
    // Environment (0: ours), command tail, and the two FCBs of our own PSP.
    uint16_t block[7] = {0,
                         near_offset(command_tail),
                         dos_data_segment,
                         0x5C,
                         dos_psp_segment,
                         0x6C,
                         dos_psp_segment};
    con_flush();
    DosRegs r{};
    r.bx = near_offset(block);
    r.dx = near_offset(path);
    if (dos_service(0x4B00, &r))
        return r.ax == 2 || r.ax == 3 ? -2 : -1;
    dos_service(0x4D00, &r); // takes nothing but AH
    return r.ax & 0xFF;
}

int plat_run_command(const char *command)
{
    char comspec[NAME_SIZE];
    if (env_lookup("COMSPEC", comspec, sizeof comspec) <= 0)
        return -1;
    char text[130] = " /C ";
    size_t n = strlen(command);
    if (n > sizeof text - 5)
        return -1;
    memcpy(text + 4, command, n + 1);
    int code = exec_program(comspec, text);
    return code < 0 ? -1 : code;
}

int plat_run_program(const char *program, const char *const *args, int count)
{
    // The words go as they are; one with blanks is put in double quotes.
    char text[128];
    size_t n = 0;
    for (int i = 0; i < count; i++) {
        size_t len = strlen(args[i]);
        bool quote = strchr(args[i], ' ') || strchr(args[i], '\t');
        if (n + len + 3 >= sizeof text)
            return -1;
        text[n++] = ' ';
        if (quote)
            text[n++] = '"';
        memcpy(text + n, args[i], len);
        n += len;
        if (quote)
            text[n++] = '"';
    }
    text[n] = 0;

    int code = exec_program(program, text);
    if (code != -2 || strchr(program, '\\') || strchr(program, ':'))
        return code < 0 ? -1 : code;
    // Not in the current directory: the directories of PATH, in order.
    char path[NAME_SIZE], candidate[NAME_SIZE];
    if (env_lookup("PATH", path, sizeof path) <= 0)
        return -1;
    size_t plen = strlen(program);
    for (char *dir = path; *dir;) {
        char *end = strchr(dir, ';');
        size_t len = end ? (size_t)(end - dir) : strlen(dir);
        if (len && len + plen + 2 <= sizeof candidate) {
            memcpy(candidate, dir, len);
            if (dir[len - 1] != '\\' && dir[len - 1] != ':')
                candidate[len++] = '\\';
            memcpy(candidate + len, program, plen + 1);
            code = exec_program(candidate, text);
            if (code != -2)
                return code < 0 ? -1 : code;
        }
        dir += len + (end ? 1 : 0);
    }
    return -1;
}
