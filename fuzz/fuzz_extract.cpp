// Whole extractions into a scratch target directory. The input is a switch-set byte, four
// bytes that choose what already stands in the target under each entry's name (links to
// files outside, dangling links, hard links, FIFOs), and a self-extractor whose stub CRC and
// header CRCs are repaired before the run, so that mutations reach the entries' data and the
// output code. Every write-side call of the stub is checked on its way to the C library (the
// link wraps them, see CMakeLists.txt): a path whose directory lies outside the target, a
// write through a symlink or a hard link, or an open that would block on a FIFO aborts. After
// each run the files beside the target and the archive itself must be unchanged.
#include "common/bytes.h"
#include "common/elf_image.h"
#include "common/pe_image.h"
#include "fuzz/fuzz_support.h"
#include "startup/run.h"

#include <dirent.h>
#include <sanitizer/allocator_interface.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

// ---- the scratch tree -------------------------------------------------------------------

static char base_dir[PATH_MAX];     // mkdtemp under TMPDIR; removed at exit
static char target_real[PATH_MAX];  // base/target, resolved
static char outside_real[PATH_MAX]; // base/outside: files the stub must never touch
// base/tree: a directory of the user's linked into the target. A link in the middle of a path
// is followed (the user's own tree); one under a directory entry's name is never stamped.
static char tree_real[PATH_MAX];
static std::string outside_print; // fingerprint of base/outside taken at start
static bool guard_on;             // the wrappers check only while the stub runs
static int fd_baseline;
static char *start_directory; // the run state's own target directory text

static void remove_base(void);
static int home_fd = -1; // the fuzzer's own directory: its corpus paths are relative to it

static void fail(const char *what, const char *path)
{
    fprintf(stderr, "fuzz_extract: %s: %s\n", what, path ? path : "(null)");
    // Back where the fuzzer writes its crash file.
    if (home_fd >= 0 && fchdir(home_fd) != 0)
        perror("fchdir");
    remove_base();
    abort();
}

static void remove_tree_at(int parent, const char *name)
{
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A read-only directory (a restored attribute) must be opened up to be emptied.
        fchmodat(parent, name, 0700, 0);
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            DIR *d = fdopendir(fd);
            if (d) {
                while (struct dirent *e = readdir(d))
                    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                        remove_tree_at(dirfd(d), e->d_name);
                closedir(d);
            } else {
                close(fd);
            }
        }
        unlinkat(parent, name, AT_REMOVEDIR);
    } else {
        unlinkat(parent, name, 0);
    }
}

static void remove_base(void)
{
    guard_on = false;
    if (base_dir[0])
        remove_tree_at(AT_FDCWD, base_dir);
}

static void put_file(const char *path, const char *text, mode_t mode)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
        fail("cannot make", path);
    fchmod(fd, mode);
    close(fd);
}

// Names, types, modes, sizes, times and contents of everything under a directory.
static void fingerprint(const std::string &path, std::string *out)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *out += path + " missing\n";
        return;
    }
    char line[256];
    snprintf(line, sizeof line, " %o %lld %lld.%09ld\n", (unsigned)st.st_mode,
             (long long)st.st_size, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    *out += path + line;
    if (S_ISLNK(st.st_mode)) {
        char to[PATH_MAX];
        ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
        *out += std::string("-> ") + std::string(to, n > 0 ? (size_t)n : 0) + "\n";
    } else if (S_ISREG(st.st_mode)) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        uint8_t buf[4096];
        uint32_t crc = 0xFFFFFFFFu;
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
            crc = crc32_update(crc, buf, (size_t)n);
        if (fd >= 0)
            close(fd);
        snprintf(line, sizeof line, "crc %08X\n", ~crc);
        *out += line;
    } else if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            fingerprint(path + "/" + name, out);
    }
}

static int count_open_fds(void)
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// A timeout or a sanitizer report ends the process without its exit handlers: the next run
// removes what such a process of ours left (the name carries its process id).
static bool process_is_gone(int pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

static void remove_stale_bases(const char *tmp)
{
    DIR *d = opendir(tmp);
    if (!d)
        return;
    int fd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        int pid = 0, end = 0;
        struct stat st;
        if (sscanf(e->d_name, "kovfuzz-extract.%d.%n", &pid, &end) != 1 || end == 0 || pid <= 0 ||
            !process_is_gone(pid) || fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        remove_tree_at(fd, e->d_name);
    }
    closedir(d);
}

static void make_base(void)
{
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !*tmp)
        tmp = "/tmp";
    remove_stale_bases(tmp);
    snprintf(base_dir, sizeof base_dir, "%s/kovfuzz-extract.%d.XXXXXX", tmp, (int)getpid());
    if (!mkdtemp(base_dir))
        fail("mkdtemp", base_dir);
    atexit(remove_base);
    home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string base = base_dir;
    if (mkdir((base + "/outside").c_str(), 0755) != 0 ||
        mkdir((base + "/outside/dir").c_str(), 0755) != 0 ||
        mkdir((base + "/target").c_str(), 0755) != 0 || mkdir((base + "/tree").c_str(), 0755) != 0)
        fail("cannot make", base_dir);
    put_file((base + "/outside/file").c_str(), "outside file\n", 0644);
    put_file((base + "/outside/ro").c_str(), "read-only outside file\n", 0444);
    put_file((base + "/outside/dir/inner").c_str(), "inner\n", 0644);
    if (!realpath((base + "/outside").c_str(), outside_real) ||
        !realpath((base + "/target").c_str(), target_real) ||
        !realpath((base + "/tree").c_str(), tree_real))
        fail("realpath", base_dir);
    fingerprint(outside_real, &outside_print);
    if (snprintf(fuzz_input_path, sizeof fuzz_input_path, "%s/SETUP.EXE", base_dir) >=
        (int)sizeof fuzz_input_path)
        fail("TMPDIR is too long", base_dir);
}

// ---- the archive ------------------------------------------------------------------------

enum { MAX_PLACED = 8, MAX_ORIGINAL = 1 << 20 };

struct Placed {
    std::string path; // stored name with '/' separators
    std::string base; // its last component
};

// Fixes the stored stub CRC and every header CRC the stub will check, walking the headers as
// the reader does, and collects the entries' names.
static void repair_archive(uint8_t *a, size_t n, std::vector<Placed> *names)
{
    uint32_t s = 0;
    if (is_elf_image(a, n))
        s = elf_image_end(a, n);
    else if ((s = pe_image_end(a, n)) == 0 && n >= 6)
        s = mz_image_size(get_le16(a + 2), get_le16(a + 4));
    size_t pos = s;
    while (pos + 4 <= n && !(a[pos] == 0x60 && a[pos + 1] == 0xEA))
        pos++;
    if (pos + 4 > n)
        return;
    if (pos >= (size_t)s + 4 && s <= n)
        put_le32(a + pos - 4, crc32_of(a, s));
    for (bool is_main = true; pos + 4 <= n && get_le16(a + pos) == KOV_HEADER_ID; is_main = false) {
        unsigned size = get_le16(a + pos + 2);
        if (size == 0 || size > KOV_MAX_BASIC_HEADER || pos + 8 + size > n)
            return;
        uint8_t *basic = a + pos + 4;
        // A run restores at most MAX_ORIGINAL bytes an entry: a damaged stream is decoded
        // to its full declared size, and gigabytes prove nothing but fill the disk.
        if (size >= KOV_OFF_ORIGINAL_SIZE + 4 &&
            get_le32(basic + KOV_OFF_ORIGINAL_SIZE) > MAX_ORIGINAL)
            put_le32(basic + KOV_OFF_ORIGINAL_SIZE,
                     get_le32(basic + KOV_OFF_ORIGINAL_SIZE) % (MAX_ORIGINAL + 1));
        put_le32(a + pos + 4 + size, crc32_of(basic, size));
        if (!is_main && names->size() < MAX_PLACED && size > basic[0]) {
            const char *name = (const char *)basic + basic[0];
            size_t len = strnlen(name, size - basic[0]);
            Placed p;
            p.path.assign(name, len);
            for (char &c : p.path)
                if (c == '\\')
                    c = '/';
            size_t slash = p.path.rfind('/');
            p.base = slash == std::string::npos ? p.path : p.path.substr(slash + 1);
            names->push_back(p);
        }
        int32_t csize = size >= 16 ? (int32_t)get_le32(basic + KOV_OFF_COMPRESSED_SIZE) : 0;
        pos += 8 + size;
        for (;;) {
            if (pos + 2 > n)
                return;
            unsigned ext = get_le16(a + pos);
            pos += 2;
            if (ext == 0)
                break;
            if (pos + ext + 4 <= n)
                put_le32(a + pos + ext, crc32_of(a + pos, ext));
            pos += ext + 4;
        }
        // Every mode continues behind the entry's whole data, a directory entry's too.
        if (!is_main) {
            if (csize < 0)
                return;
            pos += (size_t)csize;
        }
    }
}

// What stands under an entry's name before the run.
enum {
    PLACE_NOTHING,
    PLACE_LINK_FILE,     // symlink to a file outside
    PLACE_LINK_READONLY, // symlink to a read-only file outside
    PLACE_LINK_DANGLING, // symlink to a missing name outside
    PLACE_HARD_LINK,     // hard link of a file outside
    PLACE_FIFO,
    PLACE_LINK_DIR,     // symlink to the user's tree outside
    PLACE_HARD_ARCHIVE, // hard link of the archive being read
    PLACE_LINK_ARCHIVE, // symlink to the archive
    PLACE_FILE,         // an ordinary older file
    PLACE_KINDS
};

// Makes the directories of a relative path inside the target (never through links) and
// returns a descriptor of the last one, or -1 when the name cannot be placed.
static int open_parent(const std::string &path, std::string *last)
{
    int dir = open(target_real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos ||
            part.size() > 200) {
            close(dir);
            return -1;
        }
        if (slash == std::string::npos) {
            *last = part;
            return dir;
        }
        mkdirat(dir, part.c_str(), 0755);
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (next < 0)
            return -1;
        dir = next;
        start = slash + 1;
    }
}

static void place(const std::string &path, unsigned kind)
{
    std::string last;
    int dir = open_parent(path, &last);
    if (dir < 0)
        return;
    std::string outside = outside_real;
    const char *name = last.c_str();
    switch (kind) {
    case PLACE_LINK_FILE:
        symlinkat((outside + "/file").c_str(), dir, name);
        break;
    case PLACE_LINK_READONLY:
        symlinkat((outside + "/ro").c_str(), dir, name);
        break;
    case PLACE_LINK_DANGLING:
        symlinkat((outside + "/missing").c_str(), dir, name);
        break;
    case PLACE_HARD_LINK:
        linkat(AT_FDCWD, (outside + "/file").c_str(), dir, name, 0);
        break;
    case PLACE_FIFO:
        mkfifoat(dir, name, 0644);
        break;
    case PLACE_LINK_DIR:
        symlinkat(tree_real, dir, name);
        break;
    case PLACE_HARD_ARCHIVE:
        linkat(AT_FDCWD, fuzz_input_path, dir, name, 0);
        break;
    case PLACE_LINK_ARCHIVE:
        symlinkat(fuzz_input_path, dir, name);
        break;
    case PLACE_FILE: {
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, "old\n", 4) != 4)
                fail("cannot write", name);
            struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            futimens(fd, old);
            close(fd);
        }
        break;
    }
    }
    close(dir);
}

// ---- the write-side checks ----------------------------------------------------------------

static bool is_under(const char *resolved, const char *dir)
{
    size_t n = strlen(dir);
    return strncmp(resolved, dir, n) == 0 && (resolved[n] == 0 || resolved[n] == '/');
}

// The target, and the user's tree that a directory link in the middle of a path leads to.
static bool inside_target(const char *resolved)
{
    return is_under(resolved, target_real) || is_under(resolved, tree_real);
}

// The absolute form of a path given relative to a directory descriptor.
static std::string absolute(int dirfd, const char *path)
{
    if (path[0] == '/')
        return path;
    char dir[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(dir, sizeof dir))
            fail("getcwd", path);
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, dir, sizeof dir - 1);
        if (n < 0)
            return path; // a bad descriptor: the call fails by itself
        dir[n] = 0;
    }
    return std::string(dir) + "/" + path;
}

enum { FOLLOWS = 1, CHANGES_FILE = 2, MAY_OPEN = 4 };

// Aborts unless the call would change only names and files inside the target.
static void check_path(const char *call, int dirfd, const char *path, int how)
{
    if (!guard_on || !path)
        return;
    std::string full = absolute(dirfd, path);
    if ((how & MAY_OPEN) && full.compare(0, 5, "/dev/") == 0)
        return;
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    size_t slash = full.rfind('/');
    std::string parent = slash == 0 ? "/" : full.substr(0, slash);
    std::string last = full.substr(slash + 1);
    char resolved[PATH_MAX];
    if (last == "." || last == "..") {
        if (realpath(full.c_str(), resolved) && !inside_target(resolved))
            fail(call, full.c_str());
        return;
    }
    if (!realpath(parent.c_str(), resolved))
        return; // no such directory: the call fails
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return; // not a directory: the call fails
    // The target itself is the user's; what lies in it, or in the tree, is the stub's.
    std::string named = std::string(resolved) + "/" + last;
    if (!inside_target(resolved) && named != target_real)
        fail(call, full.c_str());
    if (lstat(full.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode) && (how & FOLLOWS))
        fail("follows a symlink", full.c_str());
    if (S_ISREG(st.st_mode) && st.st_nlink > 1 && (how & CHANGES_FILE))
        fail("writes through a hard link", full.c_str());
}

static void check_fd(const char *call, int fd)
{
    if (!guard_on)
        return;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0 || path[0] != '/')
        return;
    path[n] = 0;
    if (char *deleted = strstr(path, " (deleted)"))
        *deleted = 0;
    if (strncmp(path, "/dev/", 5) != 0 && !inside_target(path))
        fail(call, path);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        fail("changes a hard-linked file", path);
}

static void check_open(const char *call, int dirfd, const char *path, int flags)
{
    if (!guard_on || !path)
        return;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        // An unnamed file in the directory path: like a new name in it.
        check_path(call, dirfd, (std::string(path) + "/.").c_str(), 0);
        return;
    }
    bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
    if (!exclusive) {
        // Opening a FIFO without O_NONBLOCK waits for a peer that never comes.
        struct stat st;
        std::string full = absolute(dirfd, path);
        int follow = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
        if (!(flags & O_NONBLOCK) && fstatat(AT_FDCWD, full.c_str(), &st, follow) == 0 &&
            S_ISFIFO(st.st_mode))
            fail("would block on a FIFO", full.c_str());
    }
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC)))
        return;
    int how = MAY_OPEN | CHANGES_FILE;
    if (!(flags & O_NOFOLLOW) && !exclusive)
        how |= FOLLOWS;
    if (exclusive)
        how &= ~CHANGES_FILE;
    check_path(call, dirfd, path, how);
}

// Each wrapper checks its call, then makes it.
#define WRAP_PATH(name, how, params, path, args)                                                   \
    int __real_##name params;                                                                      \
    int __wrap_##name params                                                                       \
    {                                                                                              \
        check_path(#name, AT_FDCWD, path, how);                                                    \
        return __real_##name args;                                                                 \
    }
#define WRAP_AT(name, params, dirfd, path, flags, args)                                            \
    int __real_##name params;                                                                      \
    int __wrap_##name params                                                                       \
    {                                                                                              \
        check_path(#name, dirfd, path,                                                             \
                   CHANGES_FILE | (((flags)&AT_SYMLINK_NOFOLLOW) ? 0 : FOLLOWS));                  \
        return __real_##name args;                                                                 \
    }
#define WRAP_FD(name, params, fd, args)                                                            \
    int __real_##name params;                                                                      \
    int __wrap_##name params                                                                       \
    {                                                                                              \
        check_fd(#name, fd);                                                                       \
        return __real_##name args;                                                                 \
    }

extern "C" {
int __real_open(const char *, int, ...);
int __real_openat(int, const char *, int, ...);
int __real_renameat(int, const char *, int, const char *);
int __real_renameat2(int, const char *, int, const char *, unsigned);
int __real_utimensat(int, const char *, const struct timespec *, int);
pid_t __real_fork(void);

static mode_t mode_argument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    check_open("open", AT_FDCWD, path, flags);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    check_open("openat", dirfd, path, flags);
    return __real_openat(dirfd, path, flags, mode);
}

int __real_creat(const char *, mode_t);
int __wrap_creat(const char *path, mode_t mode)
{
    check_open("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);
    return __real_creat(path, mode);
}

int __real_rename(const char *, const char *);
int __wrap_rename(const char *from, const char *to)
{
    check_path("rename from", AT_FDCWD, from, 0);
    check_path("rename to", AT_FDCWD, to, 0);
    return __real_rename(from, to);
}

int __wrap_renameat(int fromfd, const char *from, int tofd, const char *to)
{
    check_path("renameat from", fromfd, from, 0);
    check_path("renameat to", tofd, to, 0);
    return __real_renameat(fromfd, from, tofd, to);
}

int __wrap_renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags)
{
    check_path("renameat2 from", fromfd, from, 0);
    check_path("renameat2 to", tofd, to, 0);
    return __real_renameat2(fromfd, from, tofd, to, flags);
}

int __real_unlinkat(int, const char *, int);
int __wrap_unlinkat(int dirfd, const char *path, int flags)
{
    check_path("unlinkat", dirfd, path, 0);
    return __real_unlinkat(dirfd, path, flags);
}

int __real_mkdirat(int, const char *, mode_t);
int __wrap_mkdirat(int dirfd, const char *path, mode_t mode)
{
    check_path("mkdirat", dirfd, path, 0);
    return __real_mkdirat(dirfd, path, mode);
}

int __real_mknodat(int, const char *, mode_t, dev_t);
int __wrap_mknodat(int dirfd, const char *path, mode_t mode, dev_t dev)
{
    check_path("mknodat", dirfd, path, 0);
    return __real_mknodat(dirfd, path, mode, dev);
}

int __real_linkat(int, const char *, int, const char *, int);
int __wrap_linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    check_path("linkat", tofd, to, 0);
    // The stub links only its own unnamed outputs (by their /proc entry or descriptor): a
    // second name for any other file would be a file written through a hard link later.
    if (guard_on) {
        struct stat st;
        int fd = -1;
        if (flags & AT_EMPTY_PATH)
            fd = fromfd;
        else if (from && strncmp(from, "/proc/self/fd/", 14) == 0)
            fd = atoi(from + 14);
        if (fd < 0 || !(flags & (AT_EMPTY_PATH | AT_SYMLINK_FOLLOW)) || fstat(fd, &st) != 0 ||
            !S_ISREG(st.st_mode) || st.st_nlink != 0)
            fail("links a named file", from);
        check_fd("linkat", fd);
    }
    return __real_linkat(fromfd, from, tofd, to, flags);
}

int __real_symlinkat(const char *, int, const char *);
int __wrap_symlinkat(const char *to, int dirfd, const char *path)
{
    check_path("symlinkat", dirfd, path, 0);
    return __real_symlinkat(to, dirfd, path);
}

int __wrap_utimensat(int dirfd, const char *path, const struct timespec *times, int flags)
{
    if (!path) {
        check_fd("utimensat", dirfd);
    } else {
        int how = CHANGES_FILE | ((flags & AT_SYMLINK_NOFOLLOW) ? 0 : FOLLOWS);
        check_path("utimensat", dirfd, path, how);
    }
    return __real_utimensat(dirfd, path, times, flags);
}

WRAP_PATH(unlink, 0, (const char *path), path, (path))
WRAP_PATH(rmdir, 0, (const char *path), path, (path))
WRAP_PATH(mkdir, 0, (const char *path, mode_t mode), path, (path, mode))
WRAP_PATH(mknod, 0, (const char *path, mode_t mode, dev_t dev), path, (path, mode, dev))
WRAP_PATH(mkfifo, 0, (const char *path, mode_t mode), path, (path, mode))
WRAP_PATH(link, 0, (const char *from, const char *to), to, (from, to))
WRAP_PATH(symlink, 0, (const char *to, const char *path), path, (to, path))
WRAP_PATH(mkstemp, 0, (char *templ), templ, (templ))
WRAP_PATH(mkostemp, 0, (char *templ, int flags), templ, (templ, flags))
WRAP_PATH(chmod, FOLLOWS | CHANGES_FILE, (const char *path, mode_t mode), path, (path, mode))
WRAP_PATH(chown, FOLLOWS | CHANGES_FILE, (const char *path, uid_t u, gid_t g), path, (path, u, g))
WRAP_PATH(lchown, CHANGES_FILE, (const char *path, uid_t u, gid_t g), path, (path, u, g))
WRAP_PATH(utime, FOLLOWS | CHANGES_FILE, (const char *path, const struct utimbuf *t), path,
          (path, t))
WRAP_PATH(utimes, FOLLOWS | CHANGES_FILE, (const char *path, const struct timeval *t), path,
          (path, t))
WRAP_PATH(truncate, FOLLOWS | CHANGES_FILE, (const char *path, off_t n), path, (path, n))
WRAP_PATH(setxattr, FOLLOWS | CHANGES_FILE,
          (const char *path, const char *name, const void *v, size_t n, int flags), path,
          (path, name, v, n, flags))
WRAP_PATH(lsetxattr, CHANGES_FILE,
          (const char *path, const char *name, const void *v, size_t n, int flags), path,
          (path, name, v, n, flags))
WRAP_PATH(removexattr, FOLLOWS | CHANGES_FILE, (const char *path, const char *name), path,
          (path, name))
WRAP_AT(fchmodat, (int dirfd, const char *path, mode_t mode, int flags), dirfd, path, flags,
        (dirfd, path, mode, flags))
WRAP_AT(fchownat, (int dirfd, const char *path, uid_t u, gid_t g, int flags), dirfd, path, flags,
        (dirfd, path, u, g, flags))
WRAP_FD(fchmod, (int fd, mode_t mode), fd, (fd, mode))
WRAP_FD(futimens, (int fd, const struct timespec *t), fd, (fd, t))
WRAP_FD(ftruncate, (int fd, off_t n), fd, (fd, n))
WRAP_FD(fsetxattr, (int fd, const char *name, const void *v, size_t n, int flags), fd,
        (fd, name, v, n, flags))

// The stub starts no programs here (a command or display program named by the archive).
pid_t __wrap_fork(void)
{
    if (guard_on) {
        errno = EAGAIN;
        return -1;
    }
    return __real_fork();
}
}

// ---- one run ------------------------------------------------------------------------------

enum { SWITCH_SETS = 20, ASKING_SETS = 16 };

// What the sets that ask questions read on standard input.
static const char *const answer_scripts[] = {
    "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\n",
    "y\nn\ny\nn\ny\nn\ny\nn\ny\nn\n",
    "y\nq\n",
    "SUB\ny\nyes\nno\n\nmaybe\nY\nN\nQ\n",
};

// Standard input for one run: the answers, or /dev/null.
static void set_input(const char *answers)
{
    std::string path = std::string(base_dir) + "/answers";
    if (answers) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, answers, strlen(answers)) != (ssize_t)strlen(answers))
            fail("cannot write", path.c_str());
        close(fd);
    }
    int fd = open(answers ? path.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, 0) < 0)
        fail("cannot open", path.c_str());
    close(fd);
}

static void check_outside(const uint8_t *archive_bytes, size_t size)
{
    std::string now;
    fingerprint(outside_real, &now);
    if (now != outside_print) {
        fprintf(stderr, "before:\n%safter:\n%s", outside_print.c_str(), now.c_str());
        fail("files outside the target changed", outside_real);
    }
    int fd = open(fuzz_input_path, O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> back(size + 1);
    ssize_t got = fd >= 0 ? read(fd, back.data(), size + 1) : -1;
    if (fd >= 0)
        close(fd);
    if (got != (ssize_t)size || (size && memcmp(back.data(), archive_bytes, size) != 0))
        fail("the archive changed", fuzz_input_path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!base_dir[0]) {
        fuzz_setup_once();
        make_base();
        fd_baseline = count_open_fds();
        start_directory = target_directory;
    }
    if (size < 5)
        return 0;
    std::vector<uint8_t> archive_bytes(data + 5, data + size);
    std::vector<Placed> names;
    repair_archive(archive_bytes.data(), archive_bytes.size(), &names);
    fuzz_write_input(archive_bytes.data(), archive_bytes.size());

    static char extract[] = "-y", plain[] = "-ey", list[] = "-l", verbose[] = "-v", test[] = "-t",
                over[] = "-xyo", fresh[] = "-yf", update[] = "-yu", garbled[] = "-ygpw",
                classic[] = "-yjk", news[] = "-yn", make[] = "-ym", paths[] = "-yp",
                sub[] = "D\\*.*", texts[] = "*.TXT", stamps[] = "-yc", longer[] = "-y+",
                ask[] = "-w", quiet[] = "-y*", asking[] = "-x", asking_plain[] = "-e",
                directory[] = "-xb", asking_test[] = "-xt";
    static char target_arg[PATH_MAX + 2];
    snprintf(target_arg, sizeof target_arg, "%s/", target_real);
    char *sets[SWITCH_SETS][2] = {
        {extract, nullptr}, {plain, nullptr},        {list, nullptr},      {verbose, nullptr},
        {test, nullptr},    {over, target_arg},      {fresh, nullptr},     {update, nullptr},
        {garbled, nullptr}, {classic, nullptr},      {news, nullptr},      {make, nullptr},
        {paths, sub},       {extract, texts},        {stamps, quiet},      {longer, ask},
        {asking, nullptr},  {asking_plain, nullptr}, {directory, nullptr}, {asking_test, nullptr},
    };
    unsigned set = data[0] % SWITCH_SETS;
    bool plain_names = set == 1 || set == 17;

    // A fresh target with what the input asks for under the entries' names.
    remove_tree_at(AT_FDCWD, target_real);
    remove_tree_at(AT_FDCWD, tree_real);
    if (mkdir(target_real, 0755) != 0 || mkdir(tree_real, 0755) != 0)
        fail("mkdir", target_real);
    uint32_t choice = get_le32(data + 1);
    for (size_t i = 0; i < names.size(); i++) {
        unsigned kind = (choice >> (4 * i) & 15) % PLACE_KINDS;
        const std::string &name = plain_names ? names[i].base : names[i].path;
        if (kind != PLACE_NOTHING)
            place(name, kind);
    }

    if (chdir(target_real) != 0)
        fail("chdir", target_real);
    char *argv[4] = {fuzz_input_path, sets[set][0], sets[set][1], nullptr};
    int argc = 2 + (sets[set][1] != nullptr);
    if (set >= ASKING_SETS)
        set_input(answer_scripts[data[0] / SWITCH_SETS % 4]);
    guard_on = true;
    if (setjmp(fuzz_run_end) == 0)
        kovsfx_main(argc, argv);
    guard_on = false;
    if (set >= ASKING_SETS)
        set_input(nullptr);
    // A typed install directory is the run's one allocation that lives to its end (one from
    // the command line points into the arguments).
    if (target_directory != start_directory) {
        if (__sanitizer_get_ownership(target_directory))
            plat_free(target_directory);
        target_directory = start_directory;
    }
    fuzz_clean_up();
    if (fchdir(home_fd) != 0)
        fail("fchdir", "the starting directory");

    check_outside(archive_bytes.data(), archive_bytes.size());
    if (count_open_fds() > fd_baseline + 2)
        fail("descriptors left open", "/proc/self/fd");
    return 0;
}
