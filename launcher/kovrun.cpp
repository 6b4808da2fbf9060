// kovrun FILE [SWITCHES...]: runs kovsfx on any self-extractor file, native or DOS-format.
// The stub reads the archive behind its own path, so the file is handed over as argument
// word 0; kovsfx is looked up beside this program first, then on the search path.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static void usage(FILE *to)
{
    fprintf(to, "Usage: kovrun FILE [SWITCHES...]\n"
                "Runs the self-extractor FILE (native or DOS-format) with kovsfx.\n"
                "The switches are kovsfx's own: kovrun FILE -? lists them.\n");
}

static std::string beside_this_program(const char *name)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = 0;
    char *slash = strrchr(self, '/');
    if (!slash)
        return "";
    slash[1] = 0;
    std::string path = std::string(self) + name;
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

int main(int argc, char **argv)
{
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!strcmp(argv[1], "--version")) {
        printf("kovrun %s\n", KOV_VERSION);
        return 0;
    }
    std::string file = argv[1];
    if (access(file.c_str(), R_OK) != 0) {
        fprintf(stderr, "kovrun: cannot read %s: %s\n", file.c_str(), strerror(errno));
        return 2;
    }
    // A path with a '/' is taken as the own path as it stands.
    if (file.find('/') == std::string::npos)
        file = "./" + file;

    std::vector<char *> args;
    args.push_back(&file[0]);
    for (int i = 2; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    std::string stub = beside_this_program("kovsfx");
    if (!stub.empty())
        execv(stub.c_str(), args.data());
    else
        execvp("kovsfx", args.data());
    fprintf(stderr, "kovrun: cannot start kovsfx: %s\n", strerror(errno));
    return 2;
}
