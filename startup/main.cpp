#include "startup/run.h"

#include "platform/platform.h"

#include <string.h>

int main(int argc, char **argv)
{
    plat_arguments(&argc, &argv);
#ifdef KOV_VERSION
    // The one word that is no switch of the stub's: the build's version, as every program of
    // the build gives it. The DOS build keeps the switch rules as they are.
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        con_printf("kovsfx %s\n", KOV_VERSION);
        plat_exit(0);
    }
#endif
    return kovsfx_main(argc, argv);
}
