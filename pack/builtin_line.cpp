/*
 * Tries a built-in command line on throwaway options with apply_builtin_line and returns the
 * problem as a message, or an empty string when none is found.
 */
#include "pack/builtin_line.h"

#include "startup/switch_rules.h"

namespace kovpack
{

std::string builtin_line_problem(const std::string &line)
{
    std::string comment = "))" + line;
    Options opts = {};
    // Must not stay null, as garble_password[0] is read below even when no switch set it.
    opts.garble_password = opts.command_text = "";
    char empty[1] = "";
    char *target = empty;
    char words[BUILTIN_LINE_SIZE];
    const char *rest;
    int code = apply_builtin_line(&opts, &target, comment.c_str(), words, &rest);
    if (code == WORD_TOO_MANY)
        return "the built-in command line has too many words; the self-extractor stops with "
               "\"Too many arguments\"";
    // Any other nonzero code is the offending switch character itself.
    if (code)
        return std::string("the built-in command line has the bad switch ") + (char)code +
               "; the self-extractor stops with \"Bad switch or command: " + (char)code + "\"";
    if (opts.unscramble && !opts.garble_password[0])
        return "the built-in command line gives switch g without a password; the "
               "self-extractor stops with \"Password missing\"";
    return "";
}

} // namespace kovpack
