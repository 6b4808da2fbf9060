// The stubs kovpack knows by name (--stub native, aarch64, dos, win64) and where it finds them:
// beside kovpack itself (an installed set), then in the build directory that made it.
#ifndef KOV_PACK_STUBS_H
#define KOV_PACK_STUBS_H

#include <stdio.h>

#include <string>

namespace kovpack
{

struct KnownStub {
    const char *name; // what --stub takes
    const char *file; // its file name, beside kovpack or in the build directory
};

// The known stubs, ending with an entry whose name is null.
extern const KnownStub known_stubs[];

// The stub file that a --stub or --restub argument means: a known name's file where it is
// found, any other argument as the path it is. 0, or -1 with `error` set when a known name's
// file is in neither place.
int resolve_stub(const std::string &arg, std::string &path, std::string &error);

// Prints one line per known stub: its name, its size and path with its kind, or where it was
// looked for.
void list_stubs(FILE *to);

// Checks the kind of an ELF stub: 0 with the machine's name for a native stub's kind (or no
// name when the header is not valid at all, whose image end then cannot be read); -1 with
// `error` set for an ELF file of another kind.
int check_elf_stub(const std::string &path, const std::string &stub, std::string &machine,
                   std::string &error);

} // namespace kovpack

#endif
