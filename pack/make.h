// Making a self-extractor from files and directories, and moving the archive of one behind
// another stub.
#ifndef KOV_PACK_MAKE_H
#define KOV_PACK_MAKE_H

#include "common/format.h"

#include <string>
#include <vector>

namespace kovpack
{

// What the command line asks for.
struct Settings {
    int method = 1;
    std::vector<std::string> text_patterns;
    bool auto_text = false;
    std::string password;
    bool have_password = false;
    std::string password_file;
    bool password_prompt = false;
    std::string comment;
    bool have_comment = false;
    std::string comment_file;
    std::string command;
    bool have_command = false;
    std::string signature;
    bool have_signature = false;
    int host_os = -1; // -1: UNIX behind a native stub, MS-DOS behind an MZ one
    bool dual_names = false;
    std::vector<std::string> excludes;
    std::string stub;
    std::string restub;
    bool quiet = false;
    bool verbose = false;
    int jobs = 1;
};

// Writes the self-extractor `output` from the inputs; 0, or -1 with `error` set and nothing
// written.
int make_self_extractor(const Settings &set, const std::string &output,
                        const std::vector<std::string> &inputs, std::string &error);
// Writes `out_path`: the stub set.restub with the archive of `in_path` behind it, signed again
// when set.signature is given; 0, or -1 with `error` set and nothing written.
int restub(const Settings &set, const std::string &in_path, const std::string &out_path,
           std::string &error);

} // namespace kovpack

#endif
