// Shared harness of the fuzz targets: the input goes to a file (the stub reads files), the
// console goes to /dev/null, and an ending run comes back here instead of leaving the process.
#ifndef KOV_FUZZ_FUZZ_SUPPORT_H
#define KOV_FUZZ_FUZZ_SUPPORT_H

#include "common/crc32.h"
#include "common/state.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "process/select.h"

#include <fcntl.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static jmp_buf fuzz_run_end;
static char fuzz_input_path[64];

static void fuzz_exit_hook(int)
{
    longjmp(fuzz_run_end, 1);
}

static void fuzz_setup_once(void)
{
    if (fuzz_input_path[0])
        return;
    snprintf(fuzz_input_path, sizeof fuzz_input_path, "/tmp/kovfuzz.%d.bin", (int)getpid());
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
        dup2(null_fd, 1);
    int in_fd = open("/dev/null", O_RDONLY);
    if (in_fd >= 0)
        dup2(in_fd, 0);
    crc_build_table();
    plat_exit_hook = fuzz_exit_hook;
}

static void fuzz_write_input(const uint8_t *data, size_t size)
{
    int fd = open(fuzz_input_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != (ssize_t)size)
        abort();
    close(fd);
}

// What a run leaves behind when it ends early: the stream, the outputs' directory (a real
// run's exit closes it) and the selection list.
static void fuzz_clean_up(void)
{
    if (archive.file)
        fs_close(archive.file);
    archive.file = nullptr;
    posix_forget_output_directory();
    output_file = nullptr;
    output_file_name[0] = 0;
    clear_selection();
}

#endif
