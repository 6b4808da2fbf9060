// The bit input, the table builder and the decoder on raw compressed streams. The first six
// bytes choose the entry: original size (3 bytes, up to 256 KiB), flags, garble modifier, host.
#include "decode/data_pass.h"
#include "fuzz/fuzz_support.h"

#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup_once();
    if (size < 6)
        return 0;
    fuzz_write_input(data + 6, size - 6);
    reset_run_state();
    options.no_indicator = true;
    options.unscramble = (data[3] & 1) != 0;
    options.garble_password = "pw";
    strcpy(header.entry_name, "FUZZ.BIN");
    header.method = 1;
    header.file_type = (data[3] & 2) ? 1 : 0;
    header.is_garbled = options.unscramble;
    header.garble_modifier = data[4];
    header.host_os = data[5];
    header.original_size = (int32_t)(data[0] | data[1] << 8 | (data[2] & 0x03) << 16);
    header.compressed_size = (int32_t)(size - 6);
    archive.file = fs_open(fuzz_input_path, "rb");
    if (!archive.file)
        abort();
    if (setjmp(fuzz_run_end) == 0)
        run_data_pass();
    fuzz_clean_up();
    return 0;
}
