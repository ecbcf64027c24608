#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/util/PrintableText.h"

namespace orvane::util {

// Reports a bad command line the way GNU tools do, on standard error under the program's own
// name: one line saying what was wrong, then where the help is. Returns the exit status of a
// usage error, 2.
inline int usageError(std::string_view what) {
    const char* program = program_invocation_short_name;
    std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", program,
                 int(what.size()), what.data(), program);
    return 2;
}

// The same for a message about one argument, quoted with its control characters escaped (so a
// mistyped escape sequence cannot act on the terminal): "PROGRAM: WHAT 'ARGUMENT'".
inline int usageError(std::string_view what, std::string_view argument) {
    std::string message(what);
    message += " '";
    message += withControlCharactersEscaped(argument);
    message += '\'';
    return usageError(message);
}

// An option given without its value, in the words of GNU getopt_long:
// "PROGRAM: option '--camera' requires an argument".
inline int missingArgument(std::string_view option) {
    return usageError("option '" + withControlCharactersEscaped(option) + "' requires an argument");
}

}  // namespace orvane::util
