#include "startup/startup.h"

int main(int argc, char **argv)
{
    return kovsfx_main(argc, argv);
}
