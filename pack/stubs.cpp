/*
 * Turns a stub argument into a file path, checks that an ELF stub is of a usable kind, and prints
 * what is installed. Lookup by name goes through the known_stubs table and then through the
 * directories from stub_dirs, which are worked out afresh on each search. Both resolve_stub and
 * list_stubs use that search, so the listing shows the file a name would resolve to. Failures come
 * back as text in strings the caller passes in.
 */
#include "pack/stubs.h"

#include "common/elf_image.h"
#include "pack/inputs.h"
#include "pack/stub_image.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#ifndef KOV_STUB_BUILD_DIR
// Empty means no build directory, and stub_dirs then adds none.
#define KOV_STUB_BUILD_DIR ""
#endif

namespace kovpack
{

// A new stub is one more line here (and its install rule).
const KnownStub known_stubs[] = {
    {"native", "kovsfx"},  {"aarch64", "kovsfx-aarch64"},
    {"dos", "KOVSFX.EXE"}, {"win64", "kovsfx-win64.exe"},
    {nullptr, nullptr},
};

static std::vector<std::string> stub_dirs()
{
    std::vector<std::string> dirs;
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. When
    // the link can't be read, only the build directory is left to search.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, (size_t)n);
        dirs.push_back(path.substr(0, path.rfind('/')));
    }
    std::string built = KOV_STUB_BUILD_DIR;
    // Running from the build directory would list it twice, and a failed search would then name it
    // twice.
    if (!built.empty() && (dirs.empty() || dirs[0] != built))
        dirs.push_back(built);
    return dirs;
}

static const KnownStub *known_stub(const std::string &name)
{
    for (const KnownStub *k = known_stubs; k->name; k++)
        if (name == k->name)
            return k;
    return nullptr;
}

// The first of the places that holds the stub's file; empty when none does.
static std::string find_stub_file(const KnownStub &k, std::string &places)
{
    for (const std::string &dir : stub_dirs()) {
        std::string path = dir + "/" + k.file;
        struct stat st;
        // A directory or device with the stub's name does not count, and the search goes on.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return path;
        places += (places.empty() ? "" : " or ") + dir;
    }
    return "";
}

// An argument taken as a path is not checked for existence here, so 0 does not mean the file is
// there.
int resolve_stub(const std::string &arg, std::string &path, std::string &error)
{
    // A path with a directory in it is always a path: ./native names a file.
    const KnownStub *k = arg.find('/') == std::string::npos ? known_stub(arg) : nullptr;
    if (!k) {
        path = arg;
        return 0;
    }
    std::string places;
    path = find_stub_file(*k, places);
    if (!path.empty())
        return 0;
    error = std::string("no ") + k->name + " stub: " + k->file + " is not in " +
            (places.empty() ? std::string("any known place") : places);
    return -1;
}

int check_elf_stub(const std::string &path, const std::string &stub, std::string &machine,
                   std::string &error)
{
    // The size test must come before elf_read_kind, which gets no length.
    const uint8_t *p = (const uint8_t *)stub.data();
    if (stub.size() < ELF_KIND_SIZE) {
        error = "stub " + path + " is an ELF file too short for its header";
        return -1;
    }
    ElfKind kind;
    elf_read_kind(p, &kind);
    if (const char *name = elf_stub_machine(&kind)) {
        machine = name;
        return 0;
    }
    // A header without a valid class or byte order is no ELF file to name: its image end
    // cannot be read, which the caller reports.
    if ((kind.elf_class != 1 && kind.elf_class != 2) ||
        (kind.byte_order != 1 && kind.byte_order != 2))
        return 0;
    // The first mismatch decides the wording: a 32-bit big-endian file is reported as 32-bit. The
    // machine number is named only once class, byte order and executable type all fit.
    std::string what = kind.elf_class == 1    ? "a 32-bit ELF file"
                       : kind.byte_order == 2 ? "a big-endian ELF file"
                       : !kind.executable
                           ? "an ELF file but no executable"
                           : "an ELF executable for machine " + std::to_string(kind.machine);
    error =
        "stub " + path + " is " + what + "; a native stub is a 64-bit x86-64 or aarch64 executable";
    return -1;
}

// An unreadable or missing stub gets its own line and the loop goes on. Whatever is neither
// Windows nor ELF is shown as MS-DOS.
void list_stubs(FILE *to)
{
    for (const KnownStub *k = known_stubs; k->name; k++) {
        // Fresh strings each round: an empty machine after check_elf_stub marks an invalid header,
        // so a name left from the previous stub would mislead.
        std::string places, error, bytes, machine;
        std::string path = find_stub_file(*k, places);
        if (path.empty()) {
            fprintf(to, "%-8s not found: %s is not in %s\n", k->name, k->file, places.c_str());
            continue;
        }
        std::string kind = "MS-DOS";
        if (read_whole_file(path, bytes, error) != 0) {
            fprintf(to, "%-8s %s\n", k->name, error.c_str());
            continue;
        }
        if (is_windows_stub(bytes))
            kind = "Windows";
        else if (is_elf_image((const uint8_t *)bytes.data(), bytes.size()))
            kind = check_elf_stub(path, bytes, machine, error) == 0 && !machine.empty()
                       ? machine
                       : "unusable ELF";
        fprintf(to, "%-8s %8lu bytes  %-8s %s\n", k->name, (unsigned long)bytes.size(),
                kind.c_str(), path.c_str());
    }
}

} // namespace kovpack
