// The built-in command line that kovpack stores, checked by the stub's own switch rules.
#ifndef KOV_PACK_BUILTIN_LINE_H
#define KOV_PACK_BUILTIN_LINE_H

#include <string>

namespace kovpack
{

// Why the self-extractor would refuse this built-in line, or empty when it would take it.
std::string builtin_line_problem(const std::string &line);

} // namespace kovpack

#endif
