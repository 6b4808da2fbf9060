// The archive search, the stub check and the header reader on any file.
#include "archive/reader.h"
#include "decode/data_pass.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup_once();
    fuzz_write_input(data, size);
    reset_run_state();
    long_names_in_use = size > 0 && (data[0] & 1);
    archive.file = fs_open(fuzz_input_path, "rb");
    if (!archive.file)
        abort();
    if (setjmp(fuzz_run_end) == 0) {
        locate_archive();
        if (read_header(1))
            for (int i = 0; i < 4096 && read_header(0); i++)
                skip_entry_data();
    }
    fuzz_clean_up();
    return 0;
}
