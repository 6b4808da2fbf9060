// The DOS file services on the host, classic and long-name forms alike. Read-only is the
// absence of every write bit; hidden, system and archive live in the user.DOSATTRIB
// extended attribute where the file system keeps one.
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

#include "common/dos_time.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h> // rename
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum {
    ATTR_READONLY = 0x01,
    ATTR_KEPT_IN_XATTR = 0x26, // hidden, system, archive
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
    ATTR_SETTABLE = 0x27,
    HOST_PATH_SIZE = 1024,
};

static const char DOSATTRIB[] = "user.DOSATTRIB";

static int host(const char *dos_path, char *buf)
{
    return dos_path ? plat_host_path(dos_path, buf, HOST_PATH_SIZE) : -1;
}

mode_t posix_umask(void)
{
    // There is no way to read the mask without setting it; no other thread makes files.
    static int known;
    static mode_t mask;
    if (!known) {
        mask = umask(022);
        umask(mask);
        known = 1;
    }
    return mask;
}

int posix_is_root(void)
{
    static int euid = -1;
    if (euid < 0)
        euid = geteuid() == 0 ? 0 : 1;
    return euid == 0;
}

// The stored attribute text ("0x21") cut to `kept`, or -1 when there is none or it cannot be
// read.
static int read_xattr_bits(const char *path, int kept)
{
    char text[32];
    ssize_t n = getxattr(path, DOSATTRIB, text, sizeof text - 1);
    if (n <= 0)
        return -1;
    text[n] = 0;
    // Hexadecimal with an optional 0x, after optional blanks and plus sign. Parsed here: the
    // C library's number parser would be the largest piece of the static stub's file code.
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (*p == '+')
        p++;
    const char *start = p;
    if (p[0] == '0' && (p[1] | 0x20) == 'x')
        p += 2; // "0x" alone still reads as 0
    unsigned v = 0;
    for (;; p++) {
        unsigned c = (unsigned char)*p, d = c - '0', l = (c | 0x20) - 'a';
        if (d > 9 && l > 5)
            break;
        v = v * 16 + (d <= 9 ? d : l + 10);
    }
    return p == start ? -1 : (int)(v & (unsigned)kept);
}

// DOS lets a read-only directory take new files; the host would not once its write bits are
// gone, so a directory keeps that bit in the extended attribute with the others.
static int xattr_bits_of(const struct stat *st)
{
    return S_ISDIR(st->st_mode) ? ATTR_KEPT_IN_XATTR | ATTR_READONLY : ATTR_KEPT_IN_XATTR;
}

int posix_same_bytes(const char *a, const char *b, size_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        if (x != y)
            return 0;
    }
    for (; n > 0; a++, b++, n--)
        if (*a != *b)
            return 0;
    return 1;
}

// The host path that the last attribute lookup found missing, or empty: an output opened
// under it right after need not look again.
static char missing_path[HOST_PATH_SIZE];
static size_t missing_length;

int posix_known_missing(const char *path, size_t length)
{
    int known = missing_path[0] != 0 && length == missing_length &&
                posix_same_bytes(path, missing_path, length);
    missing_path[0] = 0;
    return known;
}

// ---- names in directories that this run made --------------------------------------------
//
// A directory that this run made was empty then. A name in it that the run has neither looked
// up nor made since (nor any name that the file system might take for it: another letter
// case, the same file through another path) is still missing, unless another process made it
// meanwhile; an output's link then finds the name taken and replaces it, as a name taken while
// the file is written. Such a name is answered without a stat: with many small files that
// call is a tenth of the kernel's work.

enum { FRESH_DIRECTORIES = 4, SEEN_WORDS = 8192 };

static struct {
    unsigned serial; // 0: an empty slot
    size_t length;
    char path[HOST_PATH_SIZE];
} fresh[FRESH_DIRECTORIES];
static unsigned fresh_serials;
static int fresh_off; // a name that may stand for another one was looked up: no more answers

// The names looked up or made: a name under a made directory by that directory's serial, any
// other one by its name alone (it may be the same file as one in a made directory). A bit
// filter: it may hold a name never seen, which is then looked at, never miss one that was.
// Both marks of a name are two bits of one word, chosen by the name: one memory access.
static uint64_t seen[SEEN_WORDS];

void posix_forget_made_directories(void)
{
    posix_forget_output_directory();
    // Names seen before a directory is made cannot be in it: with no directory left, the
    // names start afresh too.
    if (!fresh_serials)
        return;
    for (auto &d : fresh)
        d.serial = 0;
    fresh_serials = 0;
    fresh_off = 0;
    memset(seen, 0, sizeof seen);
}

// The name's hash, letter case folded.
static uint64_t name_hash(const char *name, size_t length)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; i++) {
        unsigned c = (unsigned char)name[i];
        h = (h ^ (c - 'A' < 26 ? c | 0x20 : c)) * 0x100000001b3ull;
    }
    return h;
}

// The two bits of the name's mark for a directory serial (0: the name alone).
static uint64_t mark_bits(uint64_t hash, unsigned serial)
{
    uint64_t x = (hash ^ serial) * 0x94D049BB133111EBull;
    x ^= x >> 29;
    return 1ull << (x >> 58) | 1ull << (x >> 52 & 63);
}

// A name that some file systems take for another one: outside printable ASCII (folded or
// normalised), a short alias (~), or with trailing dots or blanks (dropped).
static int is_plain_name(const char *name, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)name[i] - 0x20u > 0x7Eu - 0x20u || name[i] == '~')
            return 0;
    return length > 0 && name[length - 1] != '.' && name[length - 1] != ' ';
}

// 1 when the host path is a name in a directory this run made that cannot be there (above).
// The name counts as seen from now on either way.
static int made_and_unseen(const char *path)
{
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        start--;
    const char *name = path + start;
    size_t length = end - start;
    if (!is_plain_name(name, length)) {
        // Only a name looked up since a directory was made can stand for one inside it.
        fresh_off |= fresh_serials != 0;
        return 0;
    }
    unsigned serial = 0;
    size_t dir_length = start > 0 ? start - 1 : 0;
    // The newest first: the entries of one directory mostly come together.
    for (unsigned i = 0; i < FRESH_DIRECTORIES && start > 0 && !fresh_off && !serial; i++) {
        const auto &d = fresh[(fresh_serials - 1 - i) % FRESH_DIRECTORIES];
        if (d.serial && d.length == dir_length && posix_same_bytes(d.path, path, dir_length))
            serial = d.serial;
    }
    uint64_t hash = name_hash(name, length);
    uint64_t &word = seen[(hash ^ hash >> 32) % SEEN_WORDS];
    uint64_t by_name = mark_bits(hash, 0);
    // A name elsewhere may be one in a made directory by another path.
    if (!serial) {
        word |= by_name;
        return 0;
    }
    uint64_t here = mark_bits(hash, serial);
    int unseen = (word & by_name) != by_name && (word & here) != here;
    word |= here;
    return unseen;
}

int dos_get_attributes(const char *dos_path)
{
    char path[HOST_PATH_SIZE];
    struct stat st;
    missing_path[0] = 0;
    if (host(dos_path, path) != 0)
        return -1;
    int unseen = made_and_unseen(path);
    if (unseen || stat(path, &st) != 0) {
        if (unseen || errno == ENOENT) {
            missing_length = strlen(path);
            memcpy(missing_path, path, missing_length + 1);
        }
        return -1;
    }
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= ATTR_DIRECTORY;
    if ((st.st_mode & 0222) == 0)
        attr |= ATTR_READONLY;
    int kept = read_xattr_bits(path, xattr_bits_of(&st));
    if (kept >= 0)
        attr |= kept;
    else if (S_ISREG(st.st_mode))
        attr |= ATTR_ARCHIVE;
    return attr;
}

int posix_set_attributes(int fd, const struct stat *st, uint16_t attributes)
{
    attributes &= ATTR_SETTABLE;
    mode_t mode = st->st_mode & 07777;
    // A directory keeps its write bits: its read-only bit goes in the extended attribute.
    if (!S_ISDIR(st->st_mode)) {
        if (attributes & ATTR_READONLY)
            mode &= ~(mode_t)0222;
        else if ((mode & 0222) == 0)
            mode |= 0200 & ~posix_umask();
        // Clearing read-only must make the file writable for its owner whatever the mask says.
        if (!(attributes & ATTR_READONLY) && (mode & 0222) == 0)
            mode |= 0200;
    }
    // An owner who is not root may tag only a file that is writable: the attribute goes on
    // while the file still has its write bits, or after they come back.
    int change = mode != (st->st_mode & 07777);
    int grants_write = (mode & 0222) != 0;
    if (change && grants_write && fchmod(fd, mode) != 0)
        return -1;
    // The kept bits (at most 0x27) in hex, as "0x21".
    unsigned bits = (unsigned)(attributes & xattr_bits_of(st)) & 0xFF;
    static const char hex[] = "0123456789ABCDEF";
    char text[8] = {'0', 'x'};
    int len = 2;
    if (bits > 0xF)
        text[len++] = hex[bits >> 4];
    text[len++] = hex[bits & 0xF];
    if (fsetxattr(fd, DOSATTRIB, text, (size_t)len, 0) != 0) {
        // Kept where the file system allows it, dropped silently where it does not.
        if (errno != ENOTSUP && errno != EPERM && errno != EACCES && errno != ENOSPC &&
            errno != EDQUOT && errno != EROFS)
            return -1;
    }
    if (change && !grants_write && fchmod(fd, mode) != 0)
        return -1;
    return 0;
}

// By path, but never through a link: the name is opened without following it, and only a
// file, a directory or a FIFO (never a device, a file with other names, nor the file the run
// reads) is changed.
int dos_set_attributes(const char *dos_path, uint16_t attributes)
{
    char path[HOST_PATH_SIZE];
    struct stat before, st;
    if (host(dos_path, path) != 0 || lstat(path, &before) != 0 ||
        !(S_ISREG(before.st_mode) || S_ISDIR(before.st_mode) || S_ISFIFO(before.st_mode)))
        return -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = -1;
    if (fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino &&
        !posix_is_shared(&st) && !posix_is_open_for_reading(st.st_dev, st.st_ino))
        rc = posix_set_attributes(fd, &st, attributes);
    close(fd);
    return rc;
}

int dos_make_directory(const char *dos_path)
{
    char path[HOST_PATH_SIZE];
    if (host(dos_path, path) != 0)
        return -1;
    made_and_unseen(path);
    if (mkdir(path, 0777) != 0)
        return -1;
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        length--; // the form its entries' paths have
    auto &d = fresh[fresh_serials % FRESH_DIRECTORIES];
    memcpy(d.path, path, length);
    d.length = length;
    d.serial = ++fresh_serials;
    return 0;
}

int dos_rename(const char *old_path, const char *new_path)
{
    char from[HOST_PATH_SIZE], to[HOST_PATH_SIZE];
    if (host(old_path, from) != 0 || host(new_path, to) != 0)
        return -1;
    made_and_unseen(to);
    // DOS refuses to rename onto an existing name; rename(2) would replace it.
    struct stat st;
    if (lstat(to, &st) == 0 && strcmp(from, to) != 0)
        return -1;
    return rename(from, to) == 0 ? 0 : -1;
}

int dos_delete(const char *dos_path)
{
    char path[HOST_PATH_SIZE];
    if (host(dos_path, path) != 0)
        return -1;
    return unlink(path) == 0 ? 0 : -1;
}

// ---- time stamps ------------------------------------------------------------------------

static uint32_t pack_time(time_t t)
{
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return dos_time(1979, 1, 1, 0, 0, 0); // the earliest stamp
    return dos_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The last stamp converted and its time: the entries of an archive mostly share a few stamps,
// and each mktime reads the zone again (about 4,000 instructions). The zone stays the same
// for the whole run.
static uint32_t unpacked_stamp;
static time_t unpacked_time = (time_t)-1;

static int unpack_time(uint32_t stamp, struct timespec *ts)
{
    if (unpacked_time != (time_t)-1 && stamp == unpacked_stamp) {
        ts->tv_sec = unpacked_time;
        ts->tv_nsec = 0;
        return 0;
    }
    DosDateTime d;
    dos_time_fields(stamp, &d);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == (time_t)-1)
        return -1;
    unpacked_stamp = stamp;
    unpacked_time = t;
    ts->tv_sec = t;
    ts->tv_nsec = 0;
    return 0;
}

int dos_get_file_time(int handle, uint32_t *stamp)
{
    struct stat st;
    if (!stamp || fstat(handle, &st) != 0)
        return -1;
    *stamp = pack_time(st.st_mtime);
    return 0;
}

// Sets one of the two times through the handle and leaves the other alone.
static int set_handle_time(int handle, uint32_t stamp, int which)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 0;
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (unpack_time(stamp, &times[which]) != 0)
        return -1;
    return futimens(handle, times) == 0 ? 0 : -1;
}

int dos_set_file_time(int handle, uint32_t stamp)
{
    return set_handle_time(handle, stamp, 1);
}

int lfn_set_access_time(int handle, uint32_t stamp)
{
    return set_handle_time(handle, stamp, 0);
}

int lfn_set_creation_time(int handle, uint32_t stamp)
{
    // The host keeps no settable creation time.
    (void)handle;
    (void)stamp;
    return -1;
}

// ---- long-name forms ----------------------------------------------------------------------

// The forms that only forward to the classic ones are in platform/hosted/long_names.cpp.

enum {
    LFN_ACCESS_MASK = 0x003,
    LFN_CREATE_IF_ABSENT = 0x100,
    LFN_TRUNCATE_IF_PRESENT = 0x200,
    LFN_OPEN_IF_PRESENT = 0x400,
};

int lfn_create(const char *dos_path, unsigned open_flags)
{
    char path[HOST_PATH_SIZE];
    if (host(dos_path, path) != 0)
        return -1;
    int access_flags;
    switch (open_flags & LFN_ACCESS_MASK) {
    case 0:
        access_flags = O_RDONLY;
        break;
    case 1:
        access_flags = O_WRONLY;
        break;
    case 2:
        access_flags = O_RDWR;
        break;
    default:
        return -1;
    }
    int writes = access_flags != O_RDONLY;
    made_and_unseen(path);
    if (open_flags & LFN_CREATE_IF_ABSENT) {
        int fd = open(path, access_flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    if (!(open_flags & (LFN_TRUNCATE_IF_PRESENT | LFN_OPEN_IF_PRESENT)))
        return -1; // present, and neither opening nor replacing it was asked for
    int truncate = (open_flags & LFN_TRUNCATE_IF_PRESENT) != 0;
    if (truncate && !writes)
        return -1;
    // Present: never through a link, never waiting on a FIFO, never the file the run reads.
    int fd = open(path, access_flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (writes && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) ||
        (writes && posix_is_open_for_reading(st.st_dev, st.st_ino)) ||
        (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

void lfn_close_handle(int handle)
{
    if (handle >= 0)
        close(handle);
}
