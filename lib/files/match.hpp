// File-name patterns and listing the files that match them.
//
// Pattern rules: '*' matches any run of characters other than the separator,
// '?' one character other than the separator, '[...]' one character of a
// class: single characters and ranges "a-z", negated by a leading '^'. On
// POSIX '\' quotes the next character (also inside a class); on Windows '\'
// is the separator and quotes nothing. Names compare byte for byte, with
// case. A malformed pattern ("[", "[a-", "a[]", a final '\' on POSIX) is the
// error ErrBadPattern(), also where the part before it already fails to
// match.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/files/path.hpp"

namespace files {

// "syntax error in pattern", compared by identity.
const base::Error& ErrBadPattern();

// Whether `name` matches all of `pattern`. Style kPosix gives the rules of
// '/'-separated keys on every platform.
base::Result<bool> Match(std::string_view pattern, std::string_view name, Style style = kNativeStyle);

// Whether `pattern` holds any of the special characters.
bool HasMeta(std::string_view pattern, Style style = kNativeStyle);

// `text` written as a pattern that matches exactly itself: a folder that a
// task names beside its file pattern is a folder, not a pattern, so its
// "[", "*" and "?" (and on POSIX the backslash) are quoted before the two are joined.
std::string QuoteMeta(std::string_view text, Style style = kNativeStyle);

// The names of the entries of `folder` (files, folders, anything) that match
// `pattern`, in ascending byte order. Temporaries of files being published
// (files::IsPublishTemp) are never listed. A missing or unreadable folder gives no
// names; a malformed pattern is an error even then.
base::Result<std::vector<std::string>> Glob(std::string_view folder, std::string_view pattern);

// The paths that match a pattern which may hold special characters in its
// folder elements too ("in/*/x[0-9].edi"): folders are matched element by
// element, each folder's matches in ascending byte order, every result the
// folder joined with the name. A pattern without special characters gives
// itself when such an entry exists. Folders that cannot be read give nothing;
// publishing temporaries are skipped as by Glob.
base::Result<std::vector<std::string>> GlobPath(std::string_view pattern);

// The publishing temporaries that GlobPath(pattern) passes over: the paths
// of the names of that reserved form that `pattern` matches, in the order
// GlobPath would give them. For a task that tells the operator of an input
// it will not take.
base::Result<std::vector<std::string>> GlobPathPublishTemps(std::string_view pattern);

// Those of `found` that are not in `seen`, and `seen` becomes `found`: what
// is found again is told of once, and a name that went and came back is
// new again.
std::vector<std::string> NotSeenBefore(std::set<std::string>* seen, const std::vector<std::string>& found);

}  // namespace files
