// A child program for the wine suite that stays until something ends it: it stands in for a
// display program or a command that is still running when the self-extractor stops. It says
// so first, so that a case can tell that it runs.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

int main()
{
    printf("lingering\n");
    fflush(stdout);
    Sleep(120000);
    return 0;
}
