#include "tests/support/sample_data.h"

std::string sample_words(size_t n, uint32_t seed)
{
    static const char *const list[] = {"alpha ",   "beta ", "gamma ", "delta\n", "kov ",
                                       "archive ", "stub ", "entry ", "window\n"};
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += list[(x >> 16) % 9];
        if ((x >> 8) % 7 == 0)
            s += std::to_string(x % 10007);
    }
    s.resize(n);
    return s;
}

std::string sample_noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        s[i] = (char)(x >> 24);
    }
    return s;
}
