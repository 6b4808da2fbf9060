// kovseal FILE...: seals stub files after they are linked (pack/stub_seal.h), in place. A
// build step, not installed: a stub without exactly one seal is an error of the build.
#include "pack/stub_seal.h"

#include <stdio.h>

#include <vector>

static int seal_file(const char *path)
{
    FILE *f = fopen(path, "r+b");
    if (!f) {
        perror(path);
        return 1;
    }
    std::vector<uint8_t> image;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        image.insert(image.end(), chunk, chunk + got);
    int failed = ferror(f);
    if (!failed && kovpack::seal_stub(image.data(), image.size()) != 0) {
        fprintf(stderr, "%s: no single digest seal in the stub\n", path);
        fclose(f);
        return 1;
    }
    if (!failed)
        failed =
            fseek(f, 0, SEEK_SET) != 0 || fwrite(image.data(), 1, image.size(), f) != image.size();
    if (fclose(f) != 0 || failed) {
        perror(path);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: kovseal STUB...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; i++)
        status |= seal_file(argv[i]);
    return status;
}
