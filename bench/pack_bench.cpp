// Measures the compressor: for each file and level, the packed size and the median time of a
// few runs on one core. Each result is checked by a round trip through the reference decoder
// of the unit tests, so a figure never comes from a broken stream.
#include "pack/encoder.h"
#include "tests/support/encoder_reference.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

static double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static bool read_all(const char *path, std::string &out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    char buf[1 << 16];
    size_t got;
    out.clear();
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, got);
    fclose(f);
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: pack_bench RUNS LEVELS FILE...  (LEVELS like 123)\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    const char *levels = argv[2];
    for (int a = 3; a < argc; a++) {
        std::string data;
        if (!read_all(argv[a], data)) {
            fprintf(stderr, "cannot read %s\n", argv[a]);
            return 1;
        }
        for (const char *l = levels; *l; l++) {
            int level = *l - '0';
            std::vector<double> times;
            std::string packed;
            for (int r = 0; r < runs; r++) {
                double t0 = now_seconds();
                packed = kovpack::compress(data, level);
                times.push_back(now_seconds() - t0);
            }
            std::sort(times.begin(), times.end());
            RefDecoder *d = new RefDecoder;
            std::string out;
            bool ok = ref_decode(packed, data.size(), out, *d) && out == data;
            delete d;
            printf("%s\t%d\t%zu\t%zu\t%.4f\t%.4f\t%.4f\t%s\n", argv[a], level, data.size(),
                   packed.size(), times[times.size() / 2], times.front(), times.back(),
                   ok ? "ok" : "BAD");
            fflush(stdout);
        }
    }
    return 0;
}
