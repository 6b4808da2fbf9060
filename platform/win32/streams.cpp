// Buffered file streams over Windows handles. A stream opened for writing ("wb", "w") writes
// a new file under a temporary name in the target's directory and moves it over the target
// when it is closed, so that a break or a failure never leaves a half-written target.
#include "platform/hosted/streams.h"
#include "platform/win32/win32.h"

#include "common/format.h"

#include <stdlib.h>
#include <string.h>

enum { READ_STREAMS = 4, TEMP_ATTEMPTS = 64 };

struct FileStream {
    StreamBuffer io; // first: the shared stream calls reach it through the stream
    HANDLE h;
    wchar_t temp[WIN_PATH_SIZE];   // written under this name, empty for an update stream
    wchar_t target[WIN_PATH_SIZE]; // and moved to this one when it closes
};
static_assert(offsetof(FileStream, io) == 0, "the shared stream calls find the buffer first");

// The files that are open for reading (the archive among them) are never opened for writing.
struct FileIdentity {
    DWORD volume, high, low;
};
static FileIdentity reading[READ_STREAMS];
static FileStream *reading_stream[READ_STREAMS];

static bool identity_of(HANDLE h, FileIdentity *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
    return true;
}

static bool is_being_read(const wchar_t *path)
{
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FileIdentity id;
    bool found = false;
    if (identity_of(h, &id))
        for (int i = 0; i < READ_STREAMS; i++)
            if (reading_stream[i] && reading[i].volume == id.volume && reading[i].high == id.high &&
                reading[i].low == id.low)
                found = true;
    CloseHandle(h);
    return found;
}

static void note_reading(FileStream *f)
{
    for (int i = 0; i < READ_STREAMS; i++)
        if (!reading_stream[i] && identity_of(f->h, &reading[i])) {
            reading_stream[i] = f;
            return;
        }
}

static void forget_reading(FileStream *f)
{
    for (int i = 0; i < READ_STREAMS; i++)
        if (reading_stream[i] == f)
            reading_stream[i] = nullptr;
}

static int write_all(HANDLE h, const void *data, size_t n)
{
    const char *p = (const char *)data;
    while (n > 0) {
        DWORD done = 0;
        DWORD want = n > 0x40000000u ? 0x40000000u : (DWORD)n;
        if (!WriteFile(h, p, want, &done, nullptr) || done == 0)
            return -1;
        p += done;
        n -= done;
    }
    return 0;
}

int stream_is_open(FileStream *f)
{
    return f->h != INVALID_HANDLE_VALUE;
}

ptrdiff_t stream_read_raw(FileStream *f, void *buf, size_t n)
{
    DWORD got = 0;
    DWORD want = n > 0x40000000u ? 0x40000000u : (DWORD)n;
    return ReadFile(f->h, buf, want, &got, nullptr) ? (ptrdiff_t)got : -1;
}

int stream_seek_raw(FileStream *f, int64_t at)
{
    LARGE_INTEGER to;
    to.QuadPart = at;
    return SetFilePointerEx(f->h, to, nullptr, FILE_BEGIN) ? 0 : -1;
}

int stream_flush(FileStream *f)
{
    if (!f->io.writing || f->io.len == 0)
        return 0;
    int rc = write_all(f->h, f->io.buf, f->io.len);
    if (rc != 0)
        f->io.failed = 1;
    f->io.base += (int64_t)f->io.len;
    f->io.pos = f->io.len = 0;
    return rc;
}

// The directory part of a path, with its separator: "" for a bare name.
static size_t directory_length(const wchar_t *path)
{
    size_t n = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == L'\\' || path[i] == L'/' || (i == 1 && path[i] == L':'))
            n = i + 1;
    return n;
}

// A new file of a fresh name beside the target, made exclusively (CREATE_NEW never opens
// what is there, link or not).
static HANDLE create_temporary(FileStream *f)
{
    static unsigned counter;
    size_t dir = directory_length(f->target);
    if (dir + 20 >= WIN_PATH_SIZE)
        return INVALID_HANDLE_VALUE;
    memcpy(f->temp, f->target, dir * sizeof(wchar_t));
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; attempt++) {
        unsigned tag = (GetCurrentProcessId() * 2654435761u + GetTickCount() + counter++) & 0xFFFFF;
        wchar_t *p = f->temp + dir;
        *p++ = L'~';
        *p++ = L'K';
        *p++ = L'V';
        for (int shift = 16; shift >= 0; shift -= 4)
            *p++ = L"0123456789ABCDEF"[(tag >> shift) & 15];
        memcpy(p, L".TMP", 5 * sizeof(wchar_t));
        HANDLE h = CreateFileW(f->temp, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

// An output file: not a directory, not read-only, not a file the run reads.
static HANDLE open_for_create(FileStream *f)
{
    DWORD attributes = GetFileAttributesW(f->target);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) ||
         ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) ||
         is_being_read(f->target)))
        return INVALID_HANDLE_VALUE;
    return create_temporary(f);
}

FileStream *fs_open(const char *dos_path, const char *mode)
{
    if (!dos_path || !mode)
        return nullptr;
    FileStream *f = (FileStream *)malloc(sizeof(FileStream));
    if (!f)
        return nullptr;
    stream_buffer_init(&f->io, 0, 0);
    f->temp[0] = 0;
    if (win_path(dos_path, f->target) != 0 || !f->target[0]) {
        free(f);
        return nullptr;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    if (strcmp(mode, "rb") == 0) {
        // Shared for reading only: nobody writes, renames or deletes it while it is read.
        h = CreateFileW(f->target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        f->io.can_read = 1;
    } else if (strcmp(mode, "rb+") == 0 || strcmp(mode, "r+b") == 0) {
        // Updated in place, never through a link; a read-only file refuses to open.
        if (!is_being_read(f->target))
            h = CreateFileW(f->target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        f->io.can_read = f->io.can_write = 1;
    } else if (strcmp(mode, "wb") == 0 || strcmp(mode, "w") == 0) {
        h = open_for_create(f);
        f->io.can_write = 1;
        f->io.text = mode[1] != 'b';
    }
    if (h == INVALID_HANDLE_VALUE) {
        free(f);
        return nullptr;
    }
    f->h = h;
    if (!f->io.can_write)
        note_reading(f);
    return f;
}

// The temporary goes, also when it was made read-only while open.
static void remove_temporary(FileStream *f)
{
    SetFileAttributesW(f->temp, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(f->temp);
    f->temp[0] = 0;
}

int fs_close(FileStream *f)
{
    if (!f)
        return -1;
    int rc = f->h != INVALID_HANDLE_VALUE ? stream_flush(f) : -1;
    if (f->io.failed)
        rc = -1;
    if (f->h != INVALID_HANDLE_VALUE && !CloseHandle(f->h))
        rc = -1;
    forget_reading(f);
    if (f->temp[0]) {
        // What was written takes the target's place, or goes.
        if (rc != 0 || !MoveFileExW(f->temp, f->target, MOVEFILE_REPLACE_EXISTING)) {
            remove_temporary(f);
            rc = -1;
        }
    }
    free(f);
    return rc;
}

void fs_abandon(FileStream *f)
{
    if (!f || f->h == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(f->h);
    f->h = INVALID_HANDLE_VALUE;
    f->io.pos = f->io.len = 0;
    if (f->temp[0])
        remove_temporary(f);
}

// An output stream takes the target's name only when it closes.
int fs_output_replaces_target(void)
{
    return 1;
}

// The attributes of an output stream's file, set through its handle before it is moved into
// place (read-only does not keep the handle from writing).
int fs_set_attributes(FileStream *f, uint16_t attributes)
{
    if (!f || f->h == INVALID_HANDLE_VALUE || !f->temp[0] || fs_handle(f) == -1)
        return -1;
    FILE_BASIC_INFO info;
    memset(&info, 0, sizeof info); // zero times: left as they are
    DWORD wanted = attributes & DOS_ATTR_RESTORED;
    info.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(f->h, FileBasicInfo, &info, sizeof info) ? 0 : -1;
}

void fs_set_buffer(FileStream *f, void *buf, size_t size)
{
    if (!f)
        return;
    if (stream_settle(f) != 0)
        f->io.failed = 1;
    stream_use_buffer(&f->io, buf, size);
}

// Bytes as they are: into the buffer, or straight out when they fill it anyway.
static int put_raw(FileStream *f, const unsigned char *in, size_t n)
{
    if (f->io.len + n > f->io.size && stream_flush(f) != 0)
        return -1;
    if (n >= f->io.size) {
        if (write_all(f->h, in, n) != 0) {
            f->io.failed = 1;
            return -1;
        }
        f->io.base += (int64_t)n;
        return 0;
    }
    memcpy(f->io.buf + f->io.len, in, n);
    f->io.len += n;
    f->io.pos = f->io.len;
    return 0;
}

size_t fs_write(FileStream *f, const void *buf, size_t n)
{
    if (!f || f->h == INVALID_HANDLE_VALUE || f->io.failed || stream_start_writing(f) != 0)
        return 0;
    const unsigned char *in = (const unsigned char *)buf;
    if (!f->io.text)
        return put_raw(f, in, n) == 0 ? n : 0;
    // Text streams write CR LF for LF.
    size_t done = 0;
    while (done < n) {
        const unsigned char *lf = (const unsigned char *)memchr(in + done, '\n', n - done);
        size_t run = lf ? (size_t)(lf - (in + done)) : n - done;
        if (put_raw(f, in + done, run) != 0 || (lf && put_raw(f, (const unsigned char *)"\r\n", 2)))
            return done;
        done += run + (lf ? 1 : 0);
    }
    return n;
}

int stream_handle(FileStream *f)
{
    return win_int(f->h);
}
