// A whole run of the self-extractor in test or list mode on a file the fuzzer writes; the
// first byte chooses the switches.
#include "fuzz/fuzz_support.h"
#include "startup/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup_once();
    if (size < 1)
        return 0;
    static char test[] = "-t", list[] = "-l", verbose[] = "-va", garbled[] = "-tgpw",
                classic[] = "-tjk", paths[] = "-tp", none[] = "NONE.*", sub[] = "D\\*.*";
    char *switches[][2] = {{test, nullptr},    {list, nullptr},    {verbose, nullptr},
                           {garbled, nullptr}, {classic, nullptr}, {list, none},
                           {test, none},       {paths, sub}};
    char **chosen = switches[data[0] % 8];
    fuzz_write_input(data + 1, size - 1);
    char *argv[4] = {fuzz_input_path, chosen[0], chosen[1], nullptr};
    int argc = chosen[1] ? 3 : 2;
    if (setjmp(fuzz_run_end) == 0)
        kovsfx_main(argc, argv);
    fuzz_clean_up();
    return 0;
}
