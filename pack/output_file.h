// kovpack's output file: written under a temporary name beside the target, synced and renamed
// into place when complete, removed when the run fails or is interrupted.
#ifndef KOV_PACK_OUTPUT_FILE_H
#define KOV_PACK_OUTPUT_FILE_H

#include <string>

namespace kovpack
{

// Has the termination signals remove the temporary output before the program ends.
void remove_output_on_signals();

// Opens a temporary file beside `path` in `fd`; 0, or -1 with `error` set.
int begin_output(const std::string &path, int &fd, std::string &error);
// Closes and removes the temporary file.
void discard_output(int fd);
// Gives the temporary file its mode (executable or not, after the umask), syncs it and renames
// it to `path`; 0, or -1 with `error` set and the temporary file removed.
int finish_output(int fd, const std::string &path, bool executable, std::string &error);
// Writes bytes made in memory to `path` the same way; 0, or -1 with `error` set.
int write_output(const std::string &path, const std::string &bytes, bool executable,
                 std::string &error);

} // namespace kovpack

#endif
