// Placeholder until this module lands.

#include <stdlib.h>

int main() { return 1; }
