// kovseal FILE...: seals stub files after they are linked (pack/stub_seal.h), in place. A
// build step, not installed: a stub without exactly one seal is an error of the build.
#include "pack/inputs.h"
#include "pack/stub_seal.h"

#include <stdio.h>

#include <string>

static int seal_file(const char *path)
{
    std::string image, error;
    if (kovpack::read_whole_file(path, image, error) != 0) {
        fprintf(stderr, "kovseal: %s\n", error.c_str());
        return 1;
    }
    if (kovpack::seal_stub((uint8_t *)&image[0], image.size()) != 0) {
        fprintf(stderr, "kovseal: %s: no single digest seal in the stub\n", path);
        return 1;
    }
    FILE *f = fopen(path, "r+b");
    bool failed = !f || fwrite(image.data(), 1, image.size(), f) != image.size();
    if ((f && fclose(f) != 0) || failed) {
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
