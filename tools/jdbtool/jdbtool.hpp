// jdbtool: builds and shows store files (".jdb").
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace jdbtool {

inline constexpr char kUsage[] =
    "usage:\n"
    "  jdbtool create STORE BUCKET=FILE...   build STORE anew; each FILE (\"-\": standard input)\n"
    "                                        holds one JSON object whose members become the keys\n"
    "                                        of BUCKET, their values the stored JSON\n"
    "  jdbtool buckets STORE                 list the buckets that hold keys\n"
    "  jdbtool keys STORE BUCKET [PATTERN]   list the keys of BUCKET (matching PATTERN), sorted\n"
    "  jdbtool get STORE BUCKET KEY          print the stored JSON of KEY\n"
    "  jdbtool export STORE BUCKET [PATTERN] print the entries of BUCKET as one JSON object\n";

// Runs one command (`args` without the program name) and returns the exit
// status: 0 done, 1 failed, 2 bad command line.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace jdbtool
